// Renders the dashboard at work into a PNG file for the documentation: the real window with its
// real engine on the given catalog, pictured at the moment a person would see the scene. Menus and
// dialogs reach the picture through the modal seam, which hands them over built and shown.
//   orvane-dashboard-shots batch CATALOG OUT.png      Install All, the first product installing
//   orvane-dashboard-shots failure CATALOG OUT.png    the first product's install failing
//   orvane-dashboard-shots menu CATALOG OUT.png       the first product's menu open
//   orvane-dashboard-shots changelog CATALOG OUT.png  the first product's changelog
#include "app/startup.h"
#include "ui/installerwindow.h"
#include "ui/modalseam.h"
#include "ui/screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

QPushButton* firstCardButton(const InstallerWindow& window, const QString& objectName);

// The window with the menu painted where it pops up, under the first card's "···" button; kept
// inside the picture, as a screen's edge keeps it on the screen.
bool saveWindowWithMenu(InstallerWindow& window, QMenu& menu, const QString& path)
{
    const QPushButton* anchor = firstCardButton(window, u"moreButton"_s);
    QPoint position = anchor->mapTo(&window, QPoint(0, anchor->height() + 5));
    position.setX(std::min(position.x(), window.width() - menu.width() - 16));
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    painter.drawPixmap(position, menu.grab());
    painter.end();
    return saveScreenshot(picture.toImage(), path);
}

QPushButton* firstCardButton(const InstallerWindow& window, const QString& objectName)
{
    const auto cards = window.findChildren<QFrame*>(u"productCard"_s);
    for (QFrame* card : cards) {
        if (!card->isHidden())
            return card->findChild<QPushButton*>(objectName);
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    applyApplicationIdentity();
    QApplication::setFont(QFont(loadApplicationFonts(), 10));
    const QStringList arguments = QApplication::arguments();
    const QString mode = arguments.value(1);
    if (arguments.size() != 4 ||
        !QStringList{u"batch"_s, u"failure"_s, u"menu"_s, u"changelog"_s}.contains(mode)) {
        std::fprintf(stderr, "usage: orvane-dashboard-shots batch|failure|menu|changelog CATALOG OUT.png\n");
        return 1;
    }
    const QString path = arguments.at(3);

    InstallerWindow window(arguments.at(2));
    window.show();
    const Manifest& catalog = window.currentManifest();
    if (catalog.products.isEmpty())
        return 1;
    const QString first = catalog.products.constFirst().id;
    bool saved = false;
    // exit(), not quit(): quit() first closes the window, whose close question would wait for an
    // answer while the engine's thread is still ending.
    const auto finish = [&](bool ok) {
        saved = ok;
        QCoreApplication::exit(0);
    };

    if (mode == "batch"_L1) {
        // Once the first product unpacks, its card shows the stage and its bar, the others wait.
        QObject::connect(&window.installEngine(), &InstallEngine::stageChanged, &window,
                         [&](const QString& id, const QString& stage) {
                             if (id == first && stage == "extract"_L1)
                                 finish(saveWidgetScreenshot(window, path));
                         });
        QTimer::singleShot(0, &window, [&window] { window.installAll(); });
    } else if (mode == "failure"_L1) {
        // Taken once the queue has ended and the cards are rebuilt: the hero then offers the retry.
        auto* settled = new QTimer(&window);
        QObject::connect(settled, &QTimer::timeout, &window, [&window, settled, &finish, &path] {
            if (!window.findChild<QPushButton*>(u"primaryButton"_s)->isEnabled())
                return;
            settled->stop();
            // The new cards show, and the hero takes its new width, from posted events.
            QCoreApplication::sendPostedEvents();
            finish(saveWidgetScreenshot(window, path));
        });
        QObject::connect(&window.installEngine(), &InstallEngine::finished, settled,
                         [settled] { settled->start(20); });
        QTimer::singleShot(0, &window, [&window, first] { window.requestInstall(first); });
    } else if (mode == "menu"_L1) {
        answerNextMenu([&](QMenu& menu) -> QAction* {
            saved = saveWindowWithMenu(window, menu, path);
            return nullptr;
        });
        QTimer::singleShot(300, &window, [&] {
            firstCardButton(window, u"moreButton"_s)->click();
            finish(saved);
        });
    } else {
        answerNextModal([&](QDialog& dialog) { saved = saveWidgetScreenshot(dialog, path); });
        QTimer::singleShot(300, &window, [&] {
            window.showChangelog(catalog.products.constFirst());
            finish(saved);
        });
    }
    QApplication::exec();
    return saved ? 0 : 1;
}
