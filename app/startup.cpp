#include "app/startup.h"

#include "app/commandline.h"
#include "app/headlessmodes.h"
#include "buildconfig.h"
#include "selfupdate/handover.h"
#include "ui/installerwindow.h"
#include "ui/screenshot.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTimer>
#include <QtGlobal>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::Literals::StringLiterals;

void applyApplicationIdentity()
{
    QCoreApplication::setOrganizationName(u"Orvane Motion"_s);
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
    QCoreApplication::setApplicationName(u"Orvane Suite"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
}

QIcon makeWindowIcon()
{
    QPixmap pixmap(256, 256);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QSvgRenderer renderer(u":/orvane/icons/orvane-suite.svg"_s);
    renderer.render(&painter, QRectF(pixmap.rect()));
    painter.end();
    return QIcon(pixmap);
}

QString loadApplicationFonts()
{
    static const char* const faces[] = {
        ":/orvane/fonts/Satoshi-Regular.otf", ":/orvane/fonts/Satoshi-Medium.otf",
        ":/orvane/fonts/Satoshi-Bold.otf", ":/orvane/fonts/Satoshi-Black.otf"};
    QString family;
    for (const char* face : faces) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(face));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (family.isEmpty() && !families.isEmpty())
            family = families.constFirst();
    }
    return family.isEmpty() ? u"Segoe UI"_s : family;
}

void usePlainEventDispatcherOnThreads()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Read by QtCore whenever it starts a thread; the Windows build never uses GLib.
    if (qEnvironmentVariableIsEmpty("QT_NO_THREADED_GLIB"))
        qputenv("QT_NO_THREADED_GLIB", "1");
#endif
}

void retainFreedHeapMemory()
{
#if defined(__GLIBC__)
    // A few MiB per heap; the memory stays in use by the process, not lost.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
}

namespace {

// The modes that never show a window, and --help and --version, which only print.
bool asksForHeadlessMode(int argc, char** argv)
{
    static const char* const names[] = {"apply-self-update", "verify-feed", "validate-manifest", "verify-packages",
                                        "install-product",   "help",        "help-all",          "version",
                                        "h",                 "?",           "v"};
    for (int i = 1; i < argc; ++i) {
        QByteArray argument(argv[i]);
        if (!argument.startsWith('-'))
            continue;
        argument = argument.mid(argument.startsWith("--") ? 2 : 1);
        if (const qsizetype value = argument.indexOf('='); value >= 0)
            argument.truncate(value);
        for (const char* name : names) {
            if (argument == name)
                return true;
        }
    }
    return false;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// The platform the user chose: the toolkit's own option (with one dash or two; the last one
// counts), else its environment variable; empty when none.
QByteArray chosenPlatform(int argc, char** argv)
{
    QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-platform" || argument == "--platform")
            chosen = argv[i + 1];
    }
    return chosen;
}

// The platforms the dashboard tries, ending with the offscreen one, which always starts: the
// user's choice, else those whose display variables are set.
QByteArray dashboardPlatforms(const QByteArray& chosen)
{
    if (chosen == "offscreen")
        return chosen;
    QByteArray platforms = chosen;
    if (platforms.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            platforms += "wayland;";
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            platforms += "xcb;";
    } else {
        platforms += ';';
    }
    return platforms + "offscreen";
}
#endif

// The arguments the application object is built with: the program's own, then the platform to run
// on as the toolkit's last option, which wins over the environment without changing it for the
// programs this one starts.
class ApplicationArguments
{
public:
    ApplicationArguments(int argc, char** argv, bool headless)
    {
        for (int i = 0; i < argc; ++i)
            pointers.push_back(argv[i]);
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        const QByteArray chosen = chosenPlatform(argc, argv);
        // Headless modes need no display, whatever the environment names: a stale one would abort.
        platform = headless ? QByteArray("offscreen") : dashboardPlatforms(chosen);
        userChoseOffscreen = chosen == "offscreen";
        pointers.push_back(option.data());
        pointers.push_back(platform.data());
#else
        Q_UNUSED(headless);
#endif
        count = int(pointers.size());
        pointers.push_back(nullptr);
    }

    int& argc() { return count; }
    char** argv() { return pointers.data(); }

    // True when no display could be used and the application runs offscreen although the user did
    // not ask for that.
    bool withoutDisplay() const
    {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        return !userChoseOffscreen && QGuiApplication::platformName() == "offscreen"_L1;
#else
        return false;
#endif
    }

private:
    QByteArray option = "-platform";
    QByteArray platform;
    bool userChoseOffscreen = false;
    std::vector<char*> pointers;
    int count = 0;
};

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
QtMessageHandler previousMessageHandler = nullptr;

// Qt falls back to a runtime folder of its own when XDG_RUNTIME_DIR is unset (containers, cron,
// CI) and says so on standard error, where a successful headless run must print nothing. While the
// application object is built, a display platform that cannot start says so before the next one is
// tried; the dashboard then says it in one line of its own.
bool startingPlatform = false;

void dropExpectedWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
        message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set"_L1))
        return;
    if ((type == QtWarningMsg || type == QtInfoMsg) && startingPlatform && context.category &&
        QByteArray(context.category).startsWith("qt.qpa."))
        return;
    previousMessageHandler(type, context, message);
}
#endif

void silenceExpectedWarnings()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    previousMessageHandler = qInstallMessageHandler(dropExpectedWarnings);
#endif
}

void platformStarting(bool starting)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    startingPlatform = starting;
#else
    Q_UNUSED(starting);
#endif
}

int runDashboard(const CommandLine& commandLine, bool withoutDisplay)
{
    const bool screenshot = commandLine.isSet(commandLine.screenshot);
    // The main window's picture wins when both are asked for.
    const bool dialogScreenshot = !screenshot && commandLine.isSet(commandLine.screenshotUninstallDialog);
    // A window nobody can see would run until killed; say how to get a picture instead.
    if (withoutDisplay && !screenshot && !dialogScreenshot) {
        qCritical(
            "No display is available for the dashboard; render it to a picture with --screenshot PATH.");
        return ExitCommandLineRejected;
    }
    // A picture that cannot be written is refused before the window opens, and nothing is made.
    const QString shotArgument = screenshot         ? commandLine.value(commandLine.screenshot)
                                 : dialogScreenshot ? commandLine.value(commandLine.screenshotUninstallDialog)
                                                    : QString();
    if (screenshot || dialogScreenshot) {
        if (const QString problem = screenshotPathProblem(shotArgument); !problem.isEmpty()) {
            reportCritical("%s", problem);
            return ExitScreenshotNotWritten;
        }
    }
    const QString shotPath = QFileInfo(shotArgument).absoluteFilePath();

    InstallerWindow window(commandLine.value(commandLine.manifest));
    window.show();
    int result = ExitSuccess;
    const auto finish = [&result](bool saved, const QString& error) {
        if (!saved && !error.isEmpty()) {
            reportCritical("%s", error);
            result = ExitScreenshotNotWritten;
        }
        QCoreApplication::quit();
    };
    if (screenshot) {
        // Time for the first frames and the catalog's cards to settle before the picture.
        QTimer::singleShot(900, &window, [&window, shotPath, finish] {
            QString error;
            finish(saveWidgetScreenshot(window, shotPath, &error), error);
        });
    } else if (dialogScreenshot) {
        // A catalog without products gives no picture and no error.
        QTimer::singleShot(500, &window, [&window, shotPath, finish] {
            QString error;
            finish(window.saveUninstallDialogScreenshot(shotPath, &error), error);
        });
    }
    const int code = QApplication::exec();
    return code != 0 ? code : result;
}

int runApplySelfUpdate(const CommandLine& commandLine)
{
    QString error;
    const int code =
        applySelfUpdate(commandLine.value(commandLine.source), commandLine.value(commandLine.targetInstaller),
                        commandLine.value(commandLine.expectedSha256), commandLine.parentPid(), &error);
    // Some refusals have no message of their own; they are known by the exit code alone.
    if (code != ExitSuccess && !error.isEmpty())
        reportCritical("%s", error);
    return code;
}

// A size that is not a decimal number matches no release.
ExpectedRelease expectedRelease(const CommandLine& commandLine)
{
    ExpectedRelease expected;
    if (commandLine.isSet(commandLine.packageSha256))
        expected.sha256 = commandLine.value(commandLine.packageSha256);
    if (commandLine.isSet(commandLine.packageSize)) {
        bool ok = false;
        const qint64 size = commandLine.value(commandLine.packageSize).toLongLong(&ok);
        expected.size = ok ? size : -1;
    }
    return expected;
}

} // namespace

int runInstaller(int argc, char** argv)
{
    ApplicationArguments arguments(argc, argv, asksForHeadlessMode(argc, argv));
    silenceExpectedWarnings();
    usePlainEventDispatcherOnThreads();
    retainFreedHeapMemory();
    platformStarting(true);
    QApplication application(arguments.argc(), arguments.argv());
    platformStarting(false);
    const bool withoutDisplay = arguments.withoutDisplay();
    applyApplicationIdentity();
    QApplication::setWindowIcon(makeWindowIcon());
    QApplication::setFont(QFont(loadApplicationFonts(), 10));

    CommandLine commandLine;
    commandLine.process(application);

    if (commandLine.isSet(commandLine.applySelfUpdate))
        return runApplySelfUpdate(commandLine);
    if (commandLine.isSet(commandLine.verifyFeed))
        return runVerifyFeed(commandLine.value(commandLine.verifyFeed));
    if (commandLine.isSet(commandLine.validateManifest))
        return runValidateManifest();
    const QString channel = commandLine.value(commandLine.channel);
    const bool headless =
        commandLine.isSet(commandLine.verifyPackages) || commandLine.isSet(commandLine.installProduct);
    if (QString error; headless && !isUsableChannelOption(channel, &error)) {
        reportCritical("%s", error);
        return ExitCommandLineRejected;
    }
    if (commandLine.isSet(commandLine.verifyPackages))
        return runVerifyPackages(commandLine.value(commandLine.manifest), channel);
    if (commandLine.isSet(commandLine.installProduct))
        return runInstallProduct(commandLine.value(commandLine.installProduct),
                                 commandLine.value(commandLine.target),
                                 commandLine.value(commandLine.manifest), expectedRelease(commandLine),
                                 commandLine.isSet(commandLine.reportReason), channel);
    return runDashboard(commandLine, withoutDisplay);
}
