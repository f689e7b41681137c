#include "ui/productcard.h"

#include "ui/brandwidgets.h"
#include "ui/dashboardwidgets.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The card speaks for the dashboard window, so its texts share the window's translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("InstallerWindow", text);
}

// The widest the state column's labels ask to be.
constexpr int kStateColumnWidth = 200;

// A one-line text of the card: elided where the card is narrow, whole in its tool tip.
QLabel* addLine(QVBoxLayout* column, const QString& text, const QString& objectName, QWidget* card)
{
    QLabel* label = makeLabel<ElidedLabel>(text, objectName, card);
    label->setToolTip(text);
    column->addWidget(label);
    return label;
}

// A line of the state column, right-aligned and elided at the column's width: a long stage text
// neither widens the column nor squeezes the text column beside it.
QLabel* addStateLine(QVBoxLayout* column, const QString& objectName, QWidget* card)
{
    auto* label = makeLabel<ElidedLabel>(QString(), objectName, card);
    label->setWidthLimit(kStateColumnWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(label);
    return label;
}

} // namespace

ProductCard buildProductCard(const Product& product, QWidget* parent)
{
    ProductCard card;
    card.card = new QFrame(parent);
    card.card->setObjectName(u"productCard"_s);
    card.card->setMinimumHeight(124);
    card.card->setAccessibleName(product.name);
    auto* cardLayout = new QVBoxLayout(card.card);
    cardLayout->setContentsMargins(18, 14, 18, 11);
    cardLayout->setSpacing(9);

    auto* topRow = new QHBoxLayout();
    topRow->setSpacing(17);
    auto* glyph = new ProductGlyph(product.icon, product.glyph, product.accent, card.card);
    glyph->setAccessibleName(product.name);
    topRow->addWidget(glyph);

    // The text column gives way to the state and the buttons: long texts elide or wrap, the card
    // never grows wider than the page.
    auto* textColumn = new QVBoxLayout();
    textColumn->setSpacing(2);
    addLine(textColumn, product.name, u"productName"_s, card.card);
    addLine(textColumn, product.tagline, u"tagline"_s, card.card);
    QLabel* description = makeLabel(product.description, u"description"_s, card.card);
    description->setWordWrap(true);
    description->setMinimumWidth(1);
    description->setToolTip(product.description);
    textColumn->addWidget(description);
    auto* versionRow = new QHBoxLayout();
    versionRow->setSpacing(8);
    card.versionLabel = makeLabel<ElidedLabel>(QString(), u"productVersion"_s, card.card);
    card.changelogLink = makeButton(tr("Changelog"), u"changelogLink"_s, card.card);
    card.changelogLink->setFlat(true);
    // Hidden or shown, the link keeps its room, so the card's lines do not move with its state.
    QSizePolicy linkPolicy = card.changelogLink->sizePolicy();
    linkPolicy.setRetainSizeWhenHidden(true);
    card.changelogLink->setSizePolicy(linkPolicy);
    card.changelogLink->setAccessibleName(tr("Changelog of %1").arg(product.name));
    // The link follows the detail text; the text gives way first where the card is narrow.
    versionRow->addWidget(card.versionLabel);
    versionRow->addWidget(card.changelogLink);
    versionRow->addStretch();
    textColumn->addLayout(versionRow);
    topRow->addLayout(textColumn, 1);

    auto* rightColumn = new QVBoxLayout();
    rightColumn->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    card.stateLabel = addStateLine(rightColumn, QString(), card.card);
    card.reasonLabel = addStateLine(rightColumn, u"stateReason"_s, card.card);
    card.reasonLabel->hide();
    auto* buttonRow = new QHBoxLayout();
    buttonRow->setSpacing(8);
    // The buttons keep their own width at the column's right edge, whatever the labels above need.
    buttonRow->addStretch();
    card.actionButton = makeButton(QString(), u"actionButton"_s, card.card);
    card.moreButton = makeSymbolButton(u"···"_s, u"moreButton"_s, tr("More actions for %1").arg(product.name),
                                       tr("Open the folder, repair, install an older release, uninstall or "
                                          "copy the version"),
                                       card.card);
    buttonRow->addWidget(card.actionButton);
    buttonRow->addWidget(card.moreButton);
    rightColumn->addLayout(buttonRow);
    topRow->addLayout(rightColumn, 0);
    cardLayout->addLayout(topRow);

    card.progress = new QProgressBar(card.card);
    card.progress->setObjectName(u"cardProgress"_s);
    card.progress->setTextVisible(false);
    card.progress->setAccessibleName(tr("Progress of %1").arg(product.name));
    card.progress->hide();
    cardLayout->addWidget(card.progress);
    return card;
}

void presentProductCard(const ProductCard& card, const Product& product, const CardPresentation& look)
{
    card.actionButton->setEnabled(look.buttonsEnabled && look.actionEnabled);
    card.moreButton->setEnabled(look.buttonsEnabled);
    card.changelogLink->setVisible(look.changelogVisible);
    card.stateLabel->setObjectName(look.labelObjectName);
    card.stateLabel->setText(look.labelText);
    card.stateLabel->setAccessibleName(withoutLeadingSymbol(look.labelText));
    card.stateLabel->setToolTip(look.reason);
    card.stateLabel->setAccessibleDescription(QString());
    // Elided to the column; the whole reason is its tool tip and part of the card's description.
    card.reasonLabel->setText(look.reason);
    card.reasonLabel->setToolTip(look.reason);
    card.reasonLabel->setVisible(!look.reason.isEmpty());
    card.actionButton->setText(look.actionText);
    // "Install Orvane Encoder": a screen reader names the product, not only the verb.
    card.actionButton->setAccessibleName(u"%1 %2"_s.arg(look.actionText, product.name));
    card.versionLabel->setText(look.detailText);
    card.versionLabel->setToolTip(look.reason.isEmpty() ? look.detailText : look.reason);
    card.card->setAccessibleDescription(
        joinedSentences({withoutLeadingSymbol(look.labelText), look.detailText, look.reason}));
    card.card->setToolTip(look.reason);
    // The label's colour rule is chosen by its object name, which the style only reads when polishing.
    card.stateLabel->style()->unpolish(card.stateLabel);
    card.stateLabel->style()->polish(card.stateLabel);
}

void showCardStage(const ProductCard& card, const QString& detail)
{
    card.stateLabel->setText(detail);
    card.stateLabel->setAccessibleName(detail);
    // Elided on the card; whole in the tool tip and for assistive technology.
    card.stateLabel->setToolTip(detail);
    card.stateLabel->setAccessibleDescription(detail);
    card.card->setAccessibleDescription(joinedSentences({detail, card.versionLabel->text()}));
}

void showCardProgress(const ProductCard& card, const ProgressBarRange& range)
{
    card.progress->setRange(0, range.maximum);
    card.progress->setValue(range.value);
    card.progress->show();
}
