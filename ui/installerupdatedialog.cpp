/*
 * Builds the frameless offer for a new installer release and runs it modally. A transparent outer
 * layout holds one rounded frame, which the style sheet paints. The labels and buttons inside get
 * object names that the sheet's selectors match. The close button and "Later" reject the dialog,
 * while "Download and update" accepts it. showInstallerUpdateDialog turns that result into a bool.
 */
#include "ui/installerupdatedialog.h"

#include "ui/brandwidgets.h"
#include "ui/dialogparts.h"
#include "ui/modalseam.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The focus rules come last; a borderless button trades padding for its focus ring so that
// focus never changes its size.
const auto kStyleSheet = uR"(
#updateSurface { background:#1d1c20; border:1px solid #494550; border-radius:15px }
#updateEyebrow { color:#a895ff; font-size:10px; font-weight:800; letter-spacing:1.5px }
#updateTitle { color:#f4f3f8; font-size:23px; font-weight:700 }
#updateDescription { color:#aaa6b3; font-size:12px }
#updateVersion { color:#d8d1ff; background:#292633; border:1px solid #554a87; border-radius:8px; padding:6px 10px; font-size:10px; font-weight:700 }
#updateClose { color:#bbb8c2; background:transparent; border:0; border-radius:7px; min-width:32px; min-height:32px; font-size:18px }
#updateClose:hover { color:white; background:#d7445b }
#updateLater, #updateInstall { min-height:38px; border-radius:9px; padding:0 17px; font-weight:700 }
#updateLater { color:#d1cdd7; background:transparent; border:1px solid #494550 }
#updateLater:hover { color:white; background:#302e35 }
#updateInstall { color:white; background:#7255f5; border:0 }
#updateInstall:hover { background:#8369f8 }
#updateClose:focus { border:1px solid #a895ff }
#updateLater:focus { border-color:#a895ff }
#updateInstall:focus { border:2px solid #a895ff; padding:0 15px }
)"_s;

class InstallerUpdateDialog : public QDialog
{
    // Gives the class its own translation context, since it declares no Q_OBJECT.
    Q_DECLARE_TR_FUNCTIONS(InstallerUpdateDialog)

public:
    InstallerUpdateDialog(const QString& version, QWidget* parent) : QDialog(parent)
    {
        setObjectName(u"updateDialog"_s);
        setWindowTitle(tr("Orvane Suite update"));
        // With no frame and a translucent background, only the updateSurface frame shows, so its
        // rounded corners and border stand in for the window's.
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setModal(true);
        // Fixed at 570 by 310: the layout below is made for this size, and the dialog cannot be
        // resized.
        setFixedSize(570, 310);

        auto* outer = new QVBoxLayout(this);
        // Zero margins let the surface fill the whole translucent window.
        outer->setContentsMargins(0, 0, 0, 0);
        auto* surface = new QFrame;
        surface->setObjectName(u"updateSurface"_s);
        outer->addWidget(surface);
        auto* layout = new QVBoxLayout(surface);
        layout->setContentsMargins(30, 26, 30, 26);
        layout->setSpacing(13);

        auto* header = new QHBoxLayout;
        layout->addLayout(header);
        auto* mark = new BrandMark;
        mark->setFixedSize(34, 34);
        header->addWidget(mark);
        // Each name passed to addNamedLabel or addNamedButton is a selector in kStyleSheet;
        // renaming one here drops its look.
        addNamedLabel(header, tr("ORVANE SUITE UPDATE"), u"updateEyebrow"_s);
        header->addStretch();
        // The button shows only a symbol, so the next lines give screen readers its name and
        // purpose.
        QPushButton* close = addNamedButton(header, tr("×"), u"updateClose"_s);
        close->setAccessibleName(tr("Close"));
        close->setAccessibleDescription(tr("Closes this offer without updating."));
        connect(close, &QPushButton::clicked, this, &QDialog::reject);

        addNamedLabel(layout, tr("A new Orvane Suite installer is ready"), u"updateTitle"_s);
        addNamedLabel(layout,
                      tr("Orvane Suite will download the signed, self-contained Setup package and open it "
                         "here. All required Qt components are included."),
                      u"updateDescription"_s)
            ->setWordWrap(true);
        // The version is filled into the translated text, so translators control where it appears.
        QLabel* versionLabel = addNamedLabel(layout, tr("VERSION  %1").arg(version), u"updateVersion"_s);
        // Left alignment keeps the version pill at its own width instead of stretching it across
        // the surface.
        layout->setAlignment(versionLabel, Qt::AlignLeft);
        layout->addStretch();

        auto* buttons = new QHBoxLayout;
        layout->addLayout(buttons);
        // The stretch pushes both buttons to the right edge.
        buttons->addStretch();
        connect(addNamedButton(buttons, tr("Later"), u"updateLater"_s), &QPushButton::clicked, this,
                &QDialog::reject);
        QPushButton* install = addNamedButton(buttons, tr("Download and update"), u"updateInstall"_s);
        // As the default button, it is pressed by Enter; Escape rejects through QDialog.
        install->setDefault(true);
        connect(install, &QPushButton::clicked, this, &QDialog::accept);
        // Enter presses the focused button, so the dialog opens with focus on the default one.
        install->setFocus();

        setStyleSheet(kStyleSheet);
    }
};

} // namespace

bool showInstallerUpdateDialog(QWidget* parent, const QString& version)
{
    // Made on the stack, so the dialog is destroyed when this function returns.
    InstallerUpdateDialog dialog(version, parent);
    return execModal(dialog) == QDialog::Accepted;
}
