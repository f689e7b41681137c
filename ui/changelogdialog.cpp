/*
 * Builds the modal release-notes dialog: a title, a "from  →  to" range line and a read-only
 * browser listing the product's changelog entries, closed by one default button that accepts. The
 * constructor takes the range text from changelogRangeText and the browser's markup from
 * changelogHtml. The style sheet set at the end styles each widget through the object name given
 * to it above. The second constructor only forwards with an empty installed version.
 */
#include "ui/changelogdialog.h"

#include "ui/dialogparts.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The focus rules come last; a borderless button trades padding for its focus ring so that
// focus never changes its size.
const auto kStyleSheet = uR"(
QDialog#changelogDialog { background:#1d1c20; color:#f4f3f8; border:1px solid #494550; }
#dialogTitle { color:#f4f3f8; font-size:22px; font-weight:700; }
#changelogRange { color:#a895ff; font-size:11px; font-weight:700; }
#changelogBody { color:#d8d5dd; background:#171619; border:1px solid #3b3840; border-radius:9px; padding:12px; font-size:12px; }
#dialogPrimary { color:#17151a; background:#f1eff6; border:0; border-radius:8px; min-height:34px; padding:0 18px; font-weight:700; }
#changelogBody:focus { border-color:#a895ff; }
#dialogPrimary:focus { border:2px solid #a895ff; padding:0 16px; }
)"_s;

} // namespace

QString changelogRangeText(const Product& product, const QString& installedVersion)
{
    const ProductChangelog& changelog = product.changelog;
    // Through the one-argument constructor installedVersion is empty, so a changelog without
    // fromVersion then shows nothing left of the arrow.
    const QString from = changelog.fromVersion.isEmpty() ? installedVersion : changelog.fromVersion;
    const QString to = changelog.version.isEmpty() ? product.version : changelog.version;
    return ChangelogDialog::tr("%1  →  %2").arg(from, to);
}

QString changelogHtml(const QStringList& entries)
{
    QString html = u"<ul>"_s;
    // Each entry is escaped before being wrapped, so a catalog line such as "<b>x</b>" shows
    // literally; an empty list yields "<ul></ul>", an empty browser.
    for (const QString& entry : entries)
        html += u"<li>"_s + entry.toHtmlEscaped() + u"</li>"_s;
    return html + u"</ul>"_s;
}

ChangelogDialog::ChangelogDialog(const Product& product, const QString& installedVersion, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"changelogDialog"_s);
    // Frameless like every window of the dashboard; Escape or "Close" ends it.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(tr("%1 Changelog").arg(product.name));
    setModal(true);
    resize(650, 460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(26, 24, 26, 22);
    layout->setSpacing(12);
    addNamedLabel(layout, tr("%1 — Changelog").arg(product.name), u"dialogTitle"_s);
    addNamedLabel(layout, changelogRangeText(product, installedVersion), u"changelogRange"_s);
    auto* body = new QTextBrowser;
    body->setObjectName(u"changelogBody"_s);
    body->setHtml(changelogHtml(product.changelog.entries));
    // Stretch factor 1 gives the browser all spare height, so title and range keep their natural
    // height when the dialog is resized.
    layout->addWidget(body, 1);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch();
    QPushButton* close = addNamedButton(buttons, tr("Close"), u"dialogPrimary"_s);
    // As the default button, Close is pressed by Enter from anywhere in the dialog.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // The rules select by the object names set above; renaming a widget without its rule leaves
    // that widget unstyled.
    setStyleSheet(kStyleSheet);
}

ChangelogDialog::ChangelogDialog(const Product& product, QWidget* parent)
    : ChangelogDialog(product, QString(), parent)
{}
