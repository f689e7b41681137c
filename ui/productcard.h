#pragma once

#include "ui/dashboardrules.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

// The widgets of one product card and its last derived state. The pointers do not own: every
// widget is a child of the card frame, which the window's card list owns.
struct ProductCard
{
    QFrame* card = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* actionButton = nullptr;
    QPushButton* changelogLink = nullptr;
    QPushButton* moreButton = nullptr;
    CardState state = CardState::NotInstalled;
};
