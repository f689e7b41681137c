/*
 * Builds a themed two-button confirmation from a set of texts, and two dialogs that only supply
 * those texts and choose which button starts focused. The keep button rejects and the proceed
 * button accepts, so callers test only for Accepted. Each instance gets a style sheet made of a
 * frame rule keyed on its own object name, followed by rules shared by every confirmation.
 */
#include "ui/uninstalldialog.h"

#include "ui/dialogparts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The sheet also styles a primary button this dialog does not contain. The focus rules come last;
// a borderless button trades padding for its focus ring so that focus never changes its size.
const auto kStyleSheet = uR"(
#dialogEyebrow { color: #a895ff; font-size: 10px; font-weight: 800; letter-spacing: 1.5px }
#dialogTitle { color: #f4f3f8; font-size: 22px; font-weight: 700 }
#dialogMessage { color: #c0bcc7; font-size: 12px }
#dialogCancel, #dialogPrimary, #dialogDanger { min-height: 34px; border-radius: 8px; padding: 0 14px; font-weight: 700 }
#dialogCancel { color: #d1cdd7; background: transparent; border: 1px solid #494550 }
#dialogCancel:hover { background: #302e35; color: white }
#dialogPrimary { color: #17151a; background: #f1eff6; border: 0 }
#dialogPrimary:hover { background: white }
#dialogDanger { color: #ffd9df; background: #4a252d; border: 1px solid #7d3544 }
#dialogDanger:hover { background: #67303b }
#dialogCancel:focus, #dialogDanger:focus { border-color: #a895ff }
#dialogPrimary:focus { border: 1px solid #a895ff; padding: 0 13px }
)"_s;

} // namespace

ConfirmationDialog::ConfirmationDialog(const Texts& texts, bool focusOnProceed, QWidget* parent)
    : QDialog(parent)
{
    // The object name also selects the frame rule built at the end, so each kind of dialog needs a
    // distinct, non-empty name.
    setObjectName(texts.objectName);
    setWindowTitle(texts.windowTitle);
    // Set after construction; setWindowFlags replaces the flags QDialog chose, leaving a plain
    // frameless dialog.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    // The fixed width lets the word-wrapped message grow the dialog in height only.
    setFixedWidth(500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 24);
    layout->setSpacing(12);
    addNamedLabel(layout, texts.eyebrow, u"dialogEyebrow"_s);
    addNamedLabel(layout, texts.title, u"dialogTitle"_s);
    addNamedLabel(layout, texts.message, u"dialogMessage"_s)->setWordWrap(true);
    layout->addSpacing(6);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(9);
    layout->addLayout(buttons);
    // Keep sits on the left and the stretch pushes proceed to the right edge; both are styled by
    // the object names the sheet keys on.
    QPushButton* keep = addNamedButton(buttons, texts.keepText, u"dialogCancel"_s);
    connect(keep, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addStretch();
    QPushButton* proceed = addNamedButton(buttons, texts.proceedText, u"dialogDanger"_s);
    connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
    // Enter presses the focused button, so the dialog opens with focus on the default one.
    QPushButton* chosen = focusOnProceed ? proceed : keep;
    chosen->setDefault(true);
    chosen->setFocus();

    // For "uninstallDialog" this yields "QDialog#uninstallDialog { … }". The frame rule comes
    // before the shared rules, so the focus rules stay last.
    setStyleSheet(u"QDialog#%1 { background: #1d1c20; border: 1px solid #494550; border-radius: 14px }\n"_s.arg(
                      texts.objectName) +
                  kStyleSheet);
}

ConfirmationDialog::~ConfirmationDialog() = default;

// The braces fill Texts in its field order: object name, window title, eyebrow, heading, message,
// keep label, proceed label. True puts focus and Enter on "Uninstall".
UninstallDialog::UninstallDialog(const Product& product, QWidget* parent)
    : ConfirmationDialog({u"uninstallDialog"_s, tr("Uninstall %1").arg(product.name), tr("REMOVE APPLICATION"),
                          tr("Uninstall %1?").arg(product.name),
                          tr("The installed application files, file associations and Start Menu shortcut "
                             "will be removed."),
                          tr("Cancel"), tr("Uninstall")},
                         true, parent)
{}

UninstallDialog::~UninstallDialog() = default;

// False keeps focus and Enter on "Keep installing", so a stray Enter does not stop the job.
CancelInstallationDialog::CancelInstallationDialog(QWidget* parent)
    : ConfirmationDialog({u"cancelInstallationDialog"_s, tr("Cancel installation?"), tr("INSTALLATION RUNNING"),
                          tr("Cancel installation?"),
                          tr("Orvane Suite is still installing files. Do you want to cancel and close?"),
                          tr("Keep installing"), tr("Cancel and close")},
                         false, parent)
{}

CancelInstallationDialog::~CancelInstallationDialog() = default;
