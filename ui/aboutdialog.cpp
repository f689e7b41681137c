/*
 * Shows the About artwork as the sole content of a frameless, translucent, fixed-size modal
 * dialog.
 */
#include "ui/aboutdialog.h"

#include "ui/brandwidgets.h"
#include "ui/modalseam.h"

#include <QCoreApplication>
#include <QDialog>
#include <QVBoxLayout>

void runAboutDialog(QWidget* parent)
{
    // Dialog and artwork share this size with zero margins and spacing, so the painted rounded
    // panel covers the window exactly.
    constexpr QSize artworkSize(760, 292);
    QDialog dialog(parent);
    dialog.setWindowTitle(QCoreApplication::translate("AboutDialog", "About Orvane Suite"));
    dialog.setWindowFlags(dialog.windowFlags() | Qt::FramelessWindowHint);
    // The artwork's rounded corners show what lies behind the dialog.
    dialog.setAttribute(Qt::WA_TranslucentBackground);
    dialog.setModal(true);
    dialog.setFixedSize(artworkSize);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* artwork = new SuiteAboutGraphic(&dialog);
    artwork->setFixedSize(artworkSize);
    artwork->setCursor(Qt::PointingHandCursor);
    layout->addWidget(artwork);

    execModal(dialog);
}
