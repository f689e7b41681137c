#pragma once

// One product card of the dashboard: its widgets, how it is built and how it shows a state. The
// window decides the state (dashboardrules) and wires the buttons; the card only shows.

#include "ui/dashboardrules.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// The widgets of one product card and its last derived state. The pointers do not own: every
// widget is a child of the card frame, which the window's card list owns.
struct ProductCard
{
    QFrame* card = nullptr;
    QLabel* stateLabel = nullptr;
    // The second line under a failed card's state: why its job failed.
    QLabel* reasonLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* actionButton = nullptr;
    QPushButton* changelogLink = nullptr;
    QPushButton* moreButton = nullptr;
    CardState state = CardState::NotInstalled;
};

// The card's widgets for the product, with nothing presented yet and no button wired.
ProductCard buildProductCard(const Product& product, QWidget* parent = nullptr);

// Shows one presentation: the state label and its colour, the buttons, the detail line and the
// texts assistive technology reads.
void presentProductCard(const ProductCard& card, const Product& product, const CardPresentation& look);

// A running job on the card: its stage text, and its progress (0..0 when nothing measures it).
void showCardStage(const ProductCard& card, const QString& detail);
void showCardProgress(const ProductCard& card, const ProgressBarRange& range);
