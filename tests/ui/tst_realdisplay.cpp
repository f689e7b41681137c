// The installer from the demo release on a real X server, driven with real input events as a person
// would: run through tests/support/run-on-desktop.sh, which gives it a display of its own with a
// window manager (or, for the resize fallback, without one).
#include "tests/support/isolatedenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kInstaller = QStringLiteral(ORVANE_INSTALLER_PATH);
const QString kArtefactDir = QStringLiteral(ORVANE_ARTEFACT_DIR);
constexpr int kTitleBarHeight = 64;
const QColor kTitleBar(0x1a, 0x19, 0x1d);
// The colours of the cards' state labels.
const QColor kStateMissing(0x8b, 0x87, 0x92);
const QColor kStateReady(0x58, 0xd7, 0xb2);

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
        QVERIFY(m_temp.isValid());
        QVERIFY(makeIsolatedEnvironment(m_temp.path(), &m_environment));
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

        // "×" sits at the right end of the title bar: margin 14, 34 pixels wide.
        const QPoint closeButton = final.topLeft() + QPoint(final.width() - 14 - 17, kTitleBarHeight / 2);
        moveMouse(closeButton);
        QVERIFY(xdotool({u"click"_s, u"1"_s}));
        QVERIFY(m_installer.waitForFinished(20000));
        QCOMPARE(m_installer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_installer.exitCode(), 0);
        const QSettings settings(m_temp.filePath(u"env/config/Orvane Motion/Orvane Suite.conf"_s),
                                 QSettings::IniFormat);
        QCOMPARE(settings.value(u"window/size"_s).toSize(), final.size());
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
    void startDashboard(Dashboard* dashboard)
    {
        m_installer.setProcessEnvironment(m_environment);
        m_installer.setProcessChannelMode(QProcess::ForwardedChannels);
        // The release's own catalog, so no feed is fetched.
        m_installer.start(kInstaller,
                          {u"--manifest"_s, QFileInfo(kInstaller).dir().filePath(u"manifest.json"_s)});
        QVERIFY(m_installer.waitForStarted());
        const QStringList search{u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Orvane Suite$"_s};
        QTRY_VERIFY_WITH_TIMEOUT(!(dashboard->id = run(u"xdotool"_s, search)).isEmpty(), 20000);
        QVERIFY2(!dashboard->id.contains(u'\n'), "one dashboard window");
        QTRY_COMPARE_WITH_TIMEOUT(dashboard->geometry().size(), QSize(1120, 730), 10000);
        // Painted: the title bar shows its colour on the screen.
        const QPoint inTitleBar = dashboard->geometry().topLeft() + QPoint(500, 20);
        QTRY_COMPARE_WITH_TIMEOUT(screenColour(inTitleBar), kTitleBar, 10000);
        // A fresh start: nothing installed.
        QTRY_COMPARE_WITH_TIMEOUT(cardsShowing(dashboard->geometry(), kStateMissing), 3, 10000);
        QCOMPARE(cardsShowing(dashboard->geometry(), kStateReady), 0);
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
    // a moment after the press misses no motion.
    void resizeFromCorner(const Dashboard& dashboard)
    {
        const QRect before = dashboard.geometry();
        const QPoint corner = before.bottomRight() - QPoint(2, 2);
        moveMouse(corner);
        QVERIFY(xdotool({u"mousedown"_s, u"1"_s}));
        const QPoint target = corner + QPoint(100, 60);
        const QRect expected(before.topLeft(), before.size() + QSize(100, 60));
        QDeadlineTimer deadline(10000);
        while (dashboard.geometry() != expected && !deadline.hasExpired()) {
            moveMouse(target - QPoint(1, 1));
            moveMouse(target);
            QTest::qWait(50);
        }
        QVERIFY(xdotool({u"mouseup"_s, u"1"_s}));
        QCOMPARE(dashboard.geometry(), expected);
    }

    // "Install all" in the hero, then every card shows "✓  Successfully updated" where it stood (the
    // page does not scroll); the first card's "···" menu uninstalls Orvane Encoder after the
    // confirmation. "Install all" is centred 134, 245 into the window; "···" is found from its
    // card's state label: 44 pixels below the label's text, 92 pixels left of the window's right
    // edge (page margin, scroll bar and card margin).
    void installAllThenUninstallOne(const Dashboard& dashboard)
    {
        const QRect window = dashboard.geometry();
        const QList<int> cards = cardRows(window, kStateMissing);
        moveMouse(window.topLeft() + QPoint(134, 245));
        QVERIFY(xdotool({u"click"_s, u"1"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(cardRows(window, kStateReady), cards, 180000);
        QVERIFY(QFileInfo::exists(m_temp.filePath(u"env/ProgramData/obs-studio/plugins/orvane-motion"_s)));
        const QString encoder = m_temp.filePath(u"env/LocalAppData/Orvane Suite/Orvane Encoder"_s);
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
        QVERIFY(xdotool({u"key"_s, u"Tab"_s, u"Tab"_s, u"Return"_s}));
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

    QTemporaryDir m_temp;
    QProcessEnvironment m_environment;
    QProcess m_installer;
};

QTEST_MAIN(RealDisplayTest)
#include "tst_realdisplay.moc"
