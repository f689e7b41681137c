// The installer from the demo release on a real X server, driven with real input events as a person
// would: run through tests/support/run-on-desktop.sh, which gives it a display of its own with a
// window manager (or, for the resize fallback, without one).
#include "tests/support/isolatedenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kInstaller = QStringLiteral(ORVANE_INSTALLER_PATH);
const QString kArtefactDir = QStringLiteral(ORVANE_ARTEFACT_DIR);
constexpr int kTitleBarHeight = 64;
const QColor kTitleBar(0x1a, 0x19, 0x1d);
// The colours of the cards' state labels.
const QColor kStateMissing(0x8b, 0x87, 0x92);
const QColor kStateReady(0x58, 0xd7, 0xb2);
const QColor kStateUpdate(0xd3, 0xca, 0xff);
const QColor kStateFailed(0xff, 0x71, 0x88);
// The action button's face, enabled and disabled, and the text buttons' colour.
const QColor kActionEnabled(0xf1, 0xef, 0xf6);
const QColor kActionDisabled(0x3b, 0x38, 0x40);
const QColor kTextButton(0xaa, 0xa6, 0xb3);
const QSize kDefaultSize(1120, 730);
const QStringList kScopeSearch{u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Installation scope$"_s};

// Runs a helper program to its end and returns its standard output, trimmed.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(u"xdotool"_s, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

void moveMouse(QPoint to)
{
    QVERIFY(xdotool({u"mousemove"_s, QString::number(to.x()), QString::number(to.y())}));
}

bool windowManagerRuns()
{
    return run(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s}).contains(u"window id"_s);
}

QColor screenColour(QPoint point)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, point.x(), point.y(), 1, 1)
        .toImage()
        .pixelColor(0, 0);
}

// The cards whose state label shows `colour` on the screen, as the screen row where each label's
// text begins, top to bottom. The labels sit right-aligned in the cards' right-hand column, one
// text line per card, the cards more than 100 pixels apart. Only the exact colour counts: the stems
// of the label's letters have it, while the edges of other texts and symbols blend into colours
// near it.
QList<int> cardRows(const QRect& window, const QColor& colour)
{
    const QRect column(window.right() - 200, window.top() + kTitleBarHeight, 150,
                       window.height() - kTitleBarHeight - 42);
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, column.x(), column.y(), column.width(), column.height())
                              .toImage();
    QList<int> rows;
    int lastRow = -1000;
    for (int y = 0; y < screen.height(); ++y) {
        bool shown = false;
        for (int x = 0; x < screen.width() && !shown; ++x)
            shown = screen.pixelColor(x, y) == colour;
        if (!shown)
            continue;
        if (y - lastRow > 40)
            rows.append(column.top() + y);
        lastRow = y;
    }
    return rows;
}

int cardsShowing(const QRect& window, const QColor& colour)
{
    return int(cardRows(window, colour).size());
}

// The smallest rectangle of the screen area holding every pixel of exactly this colour; empty
// when there is none.
QRect colourBounds(const QRect& area, const QColor& colour)
{
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                              .toImage();
    QRect bounds;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            if (screen.pixelColor(x, y) == colour)
                bounds |= QRect(area.x() + x, area.y() + y, 1, 1);
        }
    }
    return bounds;
}

// The longest horizontal run of pixels of exactly this colour in the screen area.
int longestRun(const QRect& area, const QColor& colour)
{
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                              .toImage();
    int longest = 0;
    for (int y = 0; y < screen.height(); ++y) {
        int run = 0;
        for (int x = 0; x < screen.width(); ++x) {
            run = screen.pixelColor(x, y) == colour ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The release's catalog with the first product (Orvane Encoder) edited, written to `path`. The
// first product's package is named by its absolute path, so it installs from anywhere.
bool writeEditedCatalog(const QString& path, const std::function<void(QJsonObject&)>& edit)
{
    const QDir release = QFileInfo(kInstaller).dir();
    QJsonObject catalog = readJson(release.filePath(u"manifest.json"_s));
    QJsonArray products = catalog.value("products"_L1).toArray();
    QJsonObject first = products.at(0).toObject();
    first.insert("package"_L1, QDir::cleanPath(release.absoluteFilePath(first.value("package"_L1).toString())));
    edit(first);
    products.replace(0, first);
    catalog.insert("products"_L1, products);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(catalog).toJson()) > 0;
}

// The dashboard as the X server sees it: its window id and geometry on the screen.
class Dashboard
{
public:
    QString id;

    QRect geometry() const
    {
        QRect rect;
        const QString shell = run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, id});
        for (const QString& line : shell.split(u'\n')) {
            const QString value = line.section(u'=', 1);
            if (line.startsWith("X="_L1))
                rect.moveLeft(value.toInt());
            else if (line.startsWith("Y="_L1))
                rect.moveTop(value.toInt());
            else if (line.startsWith("WIDTH="_L1))
                rect.setWidth(value.toInt());
            else if (line.startsWith("HEIGHT="_L1))
                rect.setHeight(value.toInt());
        }
        return rect;
    }
};

} // namespace

class RealDisplayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
    }

    // Every test starts with nothing installed and no settings.
    void init()
    {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        QVERIFY(makeIsolatedEnvironment(m_temp->path(), &m_environment));
        m_environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    }

    void cleanup()
    {
        if (m_installer.state() != QProcess::NotRunning) {
            m_installer.kill();
            m_installer.waitForFinished(5000);
        }
    }

    // Start, install all three apps (the plug-in through the elevated copy), uninstall one through
    // its "···" menu, drag by the title bar, resize from the bottom right corner through the window
    // manager, open and close About by keyboard, close with "×"; the screen is kept as a picture
    // in the build folder.
    void dashboardOnADesktop()
    {
        if (!windowManagerRuns())
            QSKIP("needs a desktop with a window manager: run through run-on-desktop.sh");
        Dashboard dashboard;
        startDashboard(&dashboard);
        if (QTest::currentTestFailed())
            return;

        installAllThenUninstallOne(dashboard);
        dragTitleBar(dashboard);
        resizeFromCorner(dashboard);
        aboutByKeyboard();
        if (QTest::currentTestFailed())
            return;
        const QRect final = dashboard.geometry();
        saveScreen(u"real-display.png"_s);

        closeWithButton(dashboard);
        QCOMPARE(settings().value(u"window/size"_s).toSize(), final.size());
    }

    // A size saved on a larger screen (here an absurd one) opens within the screen, its "×" in
    // reach. A double-click on the title bar maximises; closed maximised, the window keeps the size
    // it returns to and opens maximised again, and a double-click restores that size.
    void windowSizeAndMaximisedState()
    {
        if (!windowManagerRuns())
            QSKIP("needs a desktop with a window manager: run through run-on-desktop.sh");
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        settings().setValue(u"window/size"_s, QSize(99999, 99999));
        Dashboard dashboard;
        startDashboard(&dashboard, screen.size());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(screen.contains(dashboard.geometry()));
        closeWithButton(dashboard);

        settings().remove(u"window/size"_s);
        startDashboard(&dashboard);
        if (QTest::currentTestFailed())
            return;
        doubleClickTitleBar(dashboard);
        QTRY_COMPARE_WITH_TIMEOUT(dashboard.geometry(), screen, 10000);
        closeWithButton(dashboard);
        QCOMPARE(settings().value(u"window/size"_s).toSize(), kDefaultSize);
        QCOMPARE(settings().value(u"window/maximized"_s).toBool(), true);

        startDashboard(&dashboard, screen.size());
        if (QTest::currentTestFailed())
            return;
        doubleClickTitleBar(dashboard);
        QTRY_COMPARE_WITH_TIMEOUT(dashboard.geometry().size(), kDefaultSize, 10000);
        closeWithButton(dashboard);
        QCOMPARE(settings().value(u"window/maximized"_s).toBool(), false);
    }

    // "Check for updates" while a job runs: the rebuilt card still shows the job, its button
    // disabled, and pressing it queues nothing. The job verifies a huge sparse package, which
    // keeps it running until the installer is ended.
    void refreshDuringAJob()
    {
        if (!windowManagerRuns())
            QSKIP("needs a desktop with a window manager: run through run-on-desktop.sh");
        const QString package = m_temp->filePath(u"huge.zip"_s);
        QFile huge(package);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        const qint64 size = qint64(64) * 1024 * 1024 * 1024;
        QVERIFY(huge.resize(size));
        huge.close();
        const QString catalog = m_temp->filePath(u"huge.json"_s);
        QVERIFY(writeEditedCatalog(catalog, [&](QJsonObject& encoder) {
            encoder.insert("package"_L1, package);
            encoder.insert("size"_L1, size);
            encoder.insert("sha256"_L1, QString(64, u'a'));
        }));
        Dashboard dashboard;
        startDashboard(&dashboard, kDefaultSize, catalog);
        if (QTest::currentTestFailed())
            return;
        const QRect window = dashboard.geometry();
        const int firstRow = cardRows(window, kStateMissing).constFirst();

        clickAt(actionButton(window, firstRow, kActionEnabled).center());
        QTRY_COMPARE_WITH_TIMEOUT(cardsShowing(window, kStateUpdate), 1, 10000);

        const QRect check = colourBounds(
            QRect(window.center().x(), window.top() + 295, window.width() / 2 - 20, 70), kTextButton);
        QVERIFY(!check.isEmpty());
        clickAt(check.center());
        waitUntilHandled(window);
        QCOMPARE(cardsShowing(window, kStateUpdate), 1);
        QCOMPARE(cardsShowing(window, kStateMissing), 2);
        const QRect disabled = actionButton(window, firstRow, kActionDisabled);
        QVERIFY(!disabled.isEmpty());

        clickAt(disabled.center());
        waitUntilHandled(window);
        QCOMPARE(cardsShowing(window, kStateUpdate), 1);
        QCOMPARE(cardsShowing(window, QColor(0xf0, 0xc9, 0x6b)), 0);
        saveScreen(u"real-display-refresh-during-a-job.png"_s);
    }

    // A long product name at the window's minimum size: the cards keep their state and buttons in
    // view, and nothing scrolls sideways.
    void longNameAtTheMinimumSize()
    {
        if (!windowManagerRuns())
            QSKIP("needs a desktop with a window manager: run through run-on-desktop.sh");
        const QString catalog = m_temp->filePath(u"long-name.json"_s);
        QVERIFY(writeEditedCatalog(catalog, [](QJsonObject& encoder) {
            encoder.insert("name"_L1,
                           u"Orvane Encoder "_s + QString(u"Extraordinarily Long Edition "_s).repeated(8));
            encoder.insert("tagline"_L1, QString(u"A tagline that does not stop "_s).repeated(6));
        }));
        Dashboard dashboard;
        startDashboard(&dashboard, kDefaultSize, catalog);
        if (QTest::currentTestFailed())
            return;
        resizeFromCorner(dashboard, QSize(-400, -300));
        const QRect window = dashboard.geometry();
        QCOMPARE(window.size(), QSize(920, 640));
        const QList<int> rows = cardRows(window, kStateMissing);
        QVERIFY(!rows.isEmpty());
        for (const int row : rows) {
            const QRect button = actionButton(window, row, kActionEnabled);
            QVERIFY(!button.isEmpty());
            QVERIFY(button.right() < window.right() - 46);
        }
        saveScreen(u"real-display-long-name.png"_s);
        // No scroll bar along the bottom of the page, left of the vertical one: no run of its
        // handle's colour as long as the handle's least length.
        const QRect band(window.left() + 1, window.bottom() - 42 - 12, window.width() - 24, 12);
        QVERIFY(longestRun(band, QColor(0x3d, 0x3a, 0x43)) < 40);
    }

    // Started by keyboard, a job leaves the focus on its card: the next Tab reaches the card's
    // "···", whose menu Enter opens (not the About dialog of the title bar).
    void keyboardFocusAfterAJob()
    {
        if (!windowManagerRuns())
            QSKIP("needs a desktop with a window manager: run through run-on-desktop.sh");
        Dashboard dashboard;
        startDashboard(&dashboard);
        if (QTest::currentTestFailed())
            return;
        const QRect window = dashboard.geometry();
        // ⚙, ?, −, ×, Install All, Check for updates, then the first card's Install.
        QStringList keys{u"key"_s, u"--delay"_s, u"60"_s};
        for (int tab = 0; tab < 7; ++tab)
            keys << u"Tab"_s;
        const QList<int> rows = cardRows(window, kStateMissing);
        QCOMPARE(rows.size(), 3);
        QVERIFY(xdotool(keys << u"Return"_s));
        QTRY_COMPARE_WITH_TIMEOUT(cardsShowing(window, kStateReady), 1, 60000);
        // The batch has ended with the rebuild of the cards once the hero button is enabled again.
        const QPoint hero = window.topLeft() + QPoint(90, 245);
        const bool enabled =
            QTest::qWaitFor([&] { return screenColour(hero) == QColor(0x72, 0x55, 0xf5); }, 10000);
        saveScreen(u"real-display-keyboard-job-done.png"_s);
        QVERIFY2(enabled, qPrintable(screenColour(hero).name()));

        QVERIFY(xdotool({u"key"_s, u"--delay"_s, u"60"_s, u"Tab"_s, u"Return"_s}));
        const QStringList windows{u"search"_s, u"--onlyvisible"_s, u"--classname"_s, u"orvane-suite"_s};
        QString menu;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(menu = run(u"xdotool"_s, windows).remove(dashboard.id).trimmed()).isEmpty(), 10000);
        saveScreen(u"real-display-keyboard.png"_s);
        // The menu hangs from the first card's "···", above the second card.
        Dashboard popup{menu};
        QVERIFY2(popup.geometry().top() < rows.at(1),
                 qPrintable(u"menu at %1, second card at %2"_s.arg(popup.geometry().top()).arg(rows.at(1))));
        QVERIFY(xdotool({u"key"_s, u"Escape"_s}));
    }

    // An older release that fails (its download is refused) turns the hero button into "Update
    // All", which updates to the catalog's release: the card shows it installed, and so does the
    // install record.
    void updateAllAfterAFailedOlderRelease()
    {
        if (!windowManagerRuns())
            QSKIP("needs a desktop with a window manager: run through run-on-desktop.sh");
        const QString catalog = m_temp->filePath(u"with-archive.json"_s);
        QString version;
        QVERIFY(writeEditedCatalog(catalog, [&version](QJsonObject& encoder) {
            version = encoder.value("version"_L1).toString();
            encoder.insert("archives"_L1,
                           QJsonArray{QJsonObject{{u"version"_s, u"2026 - v0.8.17-alpha"_s},
                                                  {u"url"_s, u"https://127.0.0.1:9/encoder-older.zip"_s},
                                                  {u"sha256"_s, QString(64, u'b')},
                                                  {u"size"_s, 1000}}});
        }));
        Dashboard dashboard;
        startDashboard(&dashboard, kDefaultSize, catalog);
        if (QTest::currentTestFailed())
            return;
        const QRect window = dashboard.geometry();
        const int row = cardRows(window, kStateMissing).constFirst();
        clickAt(actionButton(window, row, kActionEnabled).center());
        QTRY_COMPARE_WITH_TIMEOUT(cardsShowing(window, kStateReady), 1, 60000);

        // "···", then Down to "Install older release", Right into it, Return on its only entry.
        moveMouse(QPoint(window.right() + 1 - 92, cardRows(window, kStateReady).constFirst() + 44));
        QVERIFY(xdotool({u"click"_s, u"1"_s}));
        const QStringList windows{u"search"_s, u"--onlyvisible"_s, u"--classname"_s, u"orvane-suite"_s};
        QTRY_VERIFY_WITH_TIMEOUT(run(u"xdotool"_s, windows).contains(u'\n'), 10000);
        QVERIFY(xdotool({u"key"_s, u"--delay"_s, u"100"_s, u"Down"_s, u"Down"_s, u"Right"_s, u"Return"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(cardsShowing(window, kStateFailed), 1, 60000);
        // The batch has ended once the hero button is enabled again: it now reads "Update All".
        const QPoint hero = window.topLeft() + QPoint(90, 245);
        QTRY_COMPARE_WITH_TIMEOUT(screenColour(hero), QColor(0x72, 0x55, 0xf5), 10000);
        saveScreen(u"real-display-older-release-failed.png"_s);

        clickAt(window.topLeft() + QPoint(134, 245));
        QTRY_COMPARE_WITH_TIMEOUT(cardsShowing(window, kStateReady), 1, 60000);
        QCOMPARE(cardsShowing(window, kStateFailed), 0);
        saveScreen(u"real-display-update-all.png"_s);
        const QJsonObject record =
            readJson(m_temp->filePath(u"env/LocalAppData/Orvane Suite/Orvane Encoder/.orvane-install.json"_s));
        QCOMPARE(record.value("version"_L1).toString(), version);
    }

    // A folder chosen in the installation scope dialog and then cancelled is not used: the next
    // install goes to the folder in use before.
    void scopeCancelKeepsTheFolder()
    {
        if (!windowManagerRuns())
            QSKIP("needs a desktop with a window manager: run through run-on-desktop.sh");
        const QString cancelled = m_temp->filePath(u"cancelled-apps"_s);
        QVERIFY(QDir().mkpath(cancelled));
        const QString catalog = m_temp->filePath(u"absolute.json"_s);
        QVERIFY(writeEditedCatalog(catalog, [](QJsonObject&) {}));
        Dashboard dashboard;
        startDashboard(&dashboard, kDefaultSize, catalog);
        if (QTest::currentTestFailed())
            return;
        const QRect window = dashboard.geometry();
        const Dashboard scope = openScopeDialog(window);
        if (QTest::currentTestFailed())
            return;
        // The folder button, found by its face, opens the chooser; a typed path and Enter choose.
        const QRect location = colourBounds(scope.geometry(), QColor(0x29, 0x26, 0x33));
        QVERIFY(!location.isEmpty());
        clickAt(location.center());
        const QStringList chooser{u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Choose Orvane apps location$"_s};
        QTRY_VERIFY_WITH_TIMEOUT(!run(u"xdotool"_s, chooser).isEmpty(), 10000);
        QVERIFY(xdotool({u"key"_s, u"ctrl+a"_s}));
        QVERIFY(xdotool({u"type"_s, u"--delay"_s, u"20"_s, cancelled}));
        QVERIFY(xdotool({u"key"_s, u"Return"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(run(u"xdotool"_s, chooser).isEmpty(), 10000);
        saveScreen(u"real-display-scope-chosen.png"_s);
        // Escape cancels the scope dialog as its Cancel button does.
        QVERIFY(xdotool({u"key"_s, u"Escape"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(run(u"xdotool"_s, kScopeSearch).isEmpty(), 10000);

        const int row = cardRows(window, kStateMissing).constFirst();
        clickAt(actionButton(window, row, kActionEnabled).center());
        QTRY_COMPARE_WITH_TIMEOUT(cardsShowing(window, kStateReady), 1, 60000);
        QVERIFY(QFileInfo::exists(m_temp->filePath(u"env/LocalAppData/Orvane Suite/Orvane Encoder"_s)));
        QVERIFY(QDir(cancelled).isEmpty());
    }

    // On a screen smaller than the window's minimum (run-on-desktop.sh --screen 1024x600) the
    // window fits the screen with its status line and close button, maximising fills the screen,
    // and the installation scope dialog fits.
    void smallScreen()
    {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        if (!windowManagerRuns() || (screen.width() >= 920 && screen.height() >= 640))
            QSKIP("needs a screen smaller than the window's minimum: run through run-on-desktop.sh "
                  "--screen 1024x600");
        // A size saved on a larger screen keeps its width where it can.
        const QSize saved(screen.width() - 84, 900);
        settings().setValue(u"window/size"_s, saved);
        Dashboard dashboard;
        startDashboard(&dashboard, QSize(saved.width(), screen.height()), QString(), 1);
        if (QTest::currentTestFailed())
            return;
        QRect window = dashboard.geometry();
        QVERIFY(screen.contains(window));
        // The status bar shows along the bottom.
        QVERIFY(longestRun(QRect(window.left(), window.bottom() - 30, window.width(), 20), QColor(0x19, 0x18, 0x1b)) >
                window.width() / 4);
        saveScreen(u"real-display-small-screen.png"_s);

        doubleClickTitleBar(dashboard);
        QTRY_COMPARE_WITH_TIMEOUT(dashboard.geometry(), screen, 10000);
        window = dashboard.geometry();
        const Dashboard scope = openScopeDialog(window);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(screen.contains(scope.geometry()), qPrintable(u"%1 %2 %3 %4"_s.arg(scope.geometry().x())
                                                                  .arg(scope.geometry().y())
                                                                  .arg(scope.geometry().width())
                                                                  .arg(scope.geometry().height())));
        saveScreen(u"real-display-small-screen-scope.png"_s);
        QVERIFY(xdotool({u"key"_s, u"Escape"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(run(u"xdotool"_s, kScopeSearch).isEmpty(), 10000);
        closeWithButton(dashboard);
    }

    // Without a window manager the system cannot resize the frameless window; it follows the
    // pointer itself.
    void resizeWithoutAWindowManager()
    {
        if (windowManagerRuns())
            QSKIP("needs a desktop without a window manager: run through run-on-desktop.sh "
                  "--no-window-manager");
        Dashboard dashboard;
        startDashboard(&dashboard);
        if (QTest::currentTestFailed())
            return;
        resizeFromCorner(dashboard);
        saveScreen(u"real-display-no-window-manager.png"_s);
    }

private:
    // Starts the installer on the release's own catalog (so no feed is fetched) or the given one,
    // and waits until its window has the expected size and shows three cards not installed.
    void startDashboard(Dashboard* dashboard, const QSize& expectedSize = kDefaultSize,
                        const QString& catalog = QString(), int cardsInView = 3)
    {
        m_installer.setProcessEnvironment(m_environment);
        m_installer.setProcessChannelMode(QProcess::ForwardedChannels);
        m_installer.start(kInstaller,
                          {u"--manifest"_s, catalog.isEmpty()
                                                ? QFileInfo(kInstaller).dir().filePath(u"manifest.json"_s)
                                                : catalog});
        QVERIFY(m_installer.waitForStarted());
        const QStringList search{u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Orvane Suite$"_s};
        QTRY_VERIFY_WITH_TIMEOUT(!(dashboard->id = run(u"xdotool"_s, search)).isEmpty(), 20000);
        QVERIFY2(!dashboard->id.contains(u'\n'), "one dashboard window");
        QTRY_COMPARE_WITH_TIMEOUT(dashboard->geometry().size(), expectedSize, 10000);
        // Painted: the title bar shows its colour on the screen.
        const QPoint inTitleBar = dashboard->geometry().topLeft() + QPoint(500, 20);
        QTRY_COMPARE_WITH_TIMEOUT(screenColour(inTitleBar), kTitleBar, 10000);
        // A fresh start: nothing installed.
        QTRY_VERIFY_WITH_TIMEOUT(cardsShowing(dashboard->geometry(), kStateMissing) >= cardsInView, 10000);
        QCOMPARE(cardsShowing(dashboard->geometry(), kStateReady), 0);
    }

    QSettings settings() const
    {
        return QSettings(m_temp->filePath(u"env/config/Orvane Motion/Orvane Suite.conf"_s),
                         QSettings::IniFormat);
    }

    void clickAt(QPoint point)
    {
        moveMouse(point);
        QVERIFY(xdotool({u"click"_s, u"1"_s}));
    }

    void doubleClickTitleBar(const Dashboard& dashboard)
    {
        moveMouse(dashboard.geometry().topLeft() + QPoint(500, 30));
        QVERIFY(xdotool({u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"80"_s, u"1"_s}));
    }

    // "⚙" is the first of the title bar's four buttons, 34 pixels wide and 12 apart, left of "?".
    Dashboard openScopeDialog(const QRect& window)
    {
        Dashboard scope;
        clickAt(window.topLeft() + QPoint(window.width() - 169, kTitleBarHeight / 2));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!(scope.id = run(u"xdotool"_s, kScopeSearch)).isEmpty(), 10000); }();
        // Placed and painted: its face shows.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!colourBounds(scope.geometry(), QColor(0x1d, 0x1c, 0x20)).isEmpty(), 10000);
        }();
        return scope;
    }

    // "×" sits at the right end of the title bar: margin 14, 34 pixels wide.
    void closeWithButton(const Dashboard& dashboard)
    {
        const QRect window = dashboard.geometry();
        clickAt(window.topLeft() + QPoint(window.width() - 14 - 17, kTitleBarHeight / 2));
        QVERIFY(m_installer.waitForFinished(20000));
        QCOMPARE(m_installer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_installer.exitCode(), 0);
    }

    // The card's action button, found by its face colour below and left of the state label's row.
    static QRect actionButton(const QRect& window, int stateRow, const QColor& face)
    {
        return colourBounds(QRect(window.right() - 320, stateRow + 16, 230, 50), face);
    }

    // Input reaches the window in order: once the pointer's hover over "?" shows, everything sent
    // before it has been handled.
    void waitUntilHandled(const QRect& window)
    {
        const QPoint help = window.topLeft() + QPoint(window.width() - 123, kTitleBarHeight / 2);
        const QColor hover(0x30, 0x2e, 0x35);
        moveMouse(help);
        QTRY_COMPARE_WITH_TIMEOUT(screenColour(help + QPoint(11, 11)), hover, 10000);
        moveMouse(window.topLeft() + QPoint(500, 30));
        QTRY_VERIFY_WITH_TIMEOUT(screenColour(help + QPoint(11, 11)) != hover, 10000);
    }

    void dragTitleBar(const Dashboard& dashboard)
    {
        const QRect before = dashboard.geometry();
        const QPoint grip = before.topLeft() + QPoint(500, 30);
        moveMouse(grip);
        QVERIFY(xdotool({u"mousedown"_s, u"1"_s}));
        for (int step = 1; step <= 5; ++step)
            moveMouse(grip + QPoint(30, 16) * step);
        QVERIFY(xdotool({u"mouseup"_s, u"1"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(dashboard.geometry(), before.translated(150, 80), 10000);
    }

    // Presses in the bottom right corner's band and pulls it 100 to the right and 60 down. The
    // pointer is nudged until the window follows, so a window manager that takes over the pointer
    // a moment after the press misses no motion. A press that never started a resize (a slow
    // build may still be busy with the last input) is let go and made again.
    void resizeFromCorner(const Dashboard& dashboard, QSize by = QSize(100, 60))
    {
        const QRect before = dashboard.geometry();
        const QPoint corner = before.bottomRight() - QPoint(2, 2);
        const QPoint target = corner + QPoint(by.width(), by.height());
        const QRect expected(before.topLeft(), (before.size() + by).expandedTo(QSize(920, 640)));
        for (int press = 1; press <= 3 && expected != before && dashboard.geometry() == before; ++press) {
            moveMouse(corner);
            QVERIFY(xdotool({u"mousedown"_s, u"1"_s}));
            QDeadlineTimer deadline(press < 3 ? 3000 : 10000);
            bool following = false;
            while (dashboard.geometry() != expected && !deadline.hasExpired()) {
                if (!following && dashboard.geometry() != before) {
                    following = true; // started: it gets the whole time to arrive
                    deadline.setRemainingTime(10000);
                }
                moveMouse(target - QPoint(1, 1));
                moveMouse(target);
                QTest::qWait(50);
            }
            QVERIFY(xdotool({u"mouseup"_s, u"1"_s}));
        }
        QCOMPARE(dashboard.geometry(), expected);
    }

    // "Install all" in the hero, then every card shows "✓  Successfully updated" (the page follows
    // the running card, so the rows may have moved); the first card's "···" menu uninstalls Orvane Encoder
    // after the confirmation. "Install all" is centred 134, 245 into the window; "···" is found from its
    // card's state label: 44 pixels below the label's text, 92 pixels left of the window's right
    // edge (page margin, scroll bar and card margin).
    void installAllThenUninstallOne(const Dashboard& dashboard)
    {
        const QRect window = dashboard.geometry();
        const QList<int> cards = cardRows(window, kStateMissing);
        moveMouse(window.topLeft() + QPoint(134, 245));
        QVERIFY(xdotool({u"click"_s, u"1"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(cardsShowing(window, kStateReady), int(cards.size()), 180000);
        QVERIFY(QFileInfo::exists(m_temp->filePath(u"env/ProgramData/obs-studio/plugins/orvane-motion"_s)));
        const QString encoder = m_temp->filePath(u"env/LocalAppData/Orvane Suite/Orvane Encoder"_s);
        QVERIFY(QFileInfo::exists(encoder));

        moveMouse(QPoint(window.right() + 1 - 92, cardRows(window, kStateReady).constFirst() + 44));
        QVERIFY(xdotool({u"click"_s, u"1"_s}));
        // The menu is a second window of the installer on the screen.
        const QStringList windows{u"search"_s, u"--onlyvisible"_s, u"--classname"_s, u"orvane-suite"_s};
        QTRY_VERIFY_WITH_TIMEOUT(run(u"xdotool"_s, windows).contains(u'\n'), 10000);
        // Up from the top comes round to the last entry, "Copy version"; once more is "Uninstall…".
        QVERIFY(xdotool({u"key"_s, u"Up"_s, u"Up"_s, u"Return"_s}));
        const QStringList confirmation{u"search"_s, u"--onlyvisible"_s, u"--name"_s,
                                       u"^Uninstall Orvane Encoder$"_s};
        QTRY_VERIFY_WITH_TIMEOUT(!run(u"xdotool"_s, confirmation).isEmpty(), 10000);
        // The dialog opens with its "Uninstall" button focused.
        QVERIFY(xdotool({u"key"_s, u"Return"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(cardsShowing(window, kStateMissing), 1, 60000);
        QCOMPARE(cardsShowing(window, kStateReady), 2);
        QVERIFY(!QFileInfo::exists(encoder));
    }

    // Tab to the title bar's "?", Enter opens the About dialog, Escape closes it.
    void aboutByKeyboard()
    {
        const QStringList about{u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^About Orvane Suite$"_s};
        // The keyboard focus stayed on the card of the last job: a click on the title bar puts it
        // back on the window's surface, from where Tab starts at the title bar.
        const QStringList dashboard{u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Orvane Suite$"_s};
        const QString id = run(u"xdotool"_s, dashboard);
        QVERIFY(xdotool({u"mousemove"_s, u"--window"_s, id, u"500"_s, u"30"_s, u"click"_s, u"1"_s}));
        QVERIFY(xdotool({u"key"_s, u"--delay"_s, u"60"_s, u"Tab"_s, u"Tab"_s, u"Return"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(!run(u"xdotool"_s, about).isEmpty(), 10000);
        QVERIFY(xdotool({u"key"_s, u"Escape"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(run(u"xdotool"_s, about).isEmpty(), 10000);
    }

    void saveScreen(const QString& name)
    {
        QVERIFY(QDir().mkpath(kArtefactDir));
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QVERIFY(screen.save(QDir(kArtefactDir).filePath(name)));
    }

    std::unique_ptr<QTemporaryDir> m_temp;
    QProcessEnvironment m_environment;
    QProcess m_installer;
};

QTEST_MAIN(RealDisplayTest)
#include "tst_realdisplay.moc"
