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
QDialog#uninstallDialog { background: #1d1c20; border: 1px solid #494550; border-radius: 14px }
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

UninstallDialog::UninstallDialog(const Product& product, QWidget* parent) : QDialog(parent)
{
    setObjectName(u"uninstallDialog"_s);
    setWindowTitle(tr("Uninstall %1").arg(product.name));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    setFixedWidth(500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 24);
    layout->setSpacing(12);
    addNamedLabel(layout, tr("REMOVE APPLICATION"), u"dialogEyebrow"_s);
    addNamedLabel(layout, tr("Uninstall %1?").arg(product.name), u"dialogTitle"_s);
    addNamedLabel(layout,
                  tr("The installed application files, file associations and Start Menu shortcut will be "
                     "removed."),
                  u"dialogMessage"_s)
        ->setWordWrap(true);
    layout->addSpacing(6);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(9);
    layout->addLayout(buttons);
    connect(addNamedButton(buttons, tr("Cancel"), u"dialogCancel"_s), &QPushButton::clicked, this,
            &QDialog::reject);
    buttons->addStretch();
    QPushButton* uninstall = addNamedButton(buttons, tr("Uninstall"), u"dialogDanger"_s);
    uninstall->setDefault(true);
    connect(uninstall, &QPushButton::clicked, this, &QDialog::accept);
    // Enter presses the focused button, so the dialog opens with focus on the default one.
    uninstall->setFocus();

    setStyleSheet(kStyleSheet);
}

UninstallDialog::~UninstallDialog() = default;
