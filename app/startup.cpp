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
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTimer>
#include <QtGlobal>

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

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// The toolkit's own option, which it reads with one dash or two.
bool choosesPlatformOnCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-platform" || argument == "--platform")
            return true;
    }
    return false;
}
#endif

// The headless modes and screenshots must also run where no display server is reachable, as on
// build machines. True when the offscreen platform was chosen here rather than by the user.
bool useOffscreenPlatformWithoutDisplay(int argc, char** argv)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !choosesPlatformOnCommandLine(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
#endif
    return false;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
QtMessageHandler previousMessageHandler = nullptr;

// Qt falls back to a runtime folder of its own when XDG_RUNTIME_DIR is unset (containers, cron,
// CI) and says so on standard error, where a successful headless run must print nothing.
void dropMissingRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set"_L1))
        return;
    previousMessageHandler(type, context, message);
}
#endif

void silenceMissingRuntimeDirWarning()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        previousMessageHandler = qInstallMessageHandler(dropMissingRuntimeDirWarning);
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
    const QString screenshotPath =
        screenshot ? QFileInfo(commandLine.value(commandLine.screenshot)).absoluteFilePath() : QString();
    const QString dialogScreenshotPath =
        dialogScreenshot
            ? QFileInfo(commandLine.value(commandLine.screenshotUninstallDialog)).absoluteFilePath()
            : QString();

    InstallerWindow window(commandLine.value(commandLine.manifest));
    window.show();
    if (screenshot) {
        // Time for the first frames and the catalog's cards to settle before the picture.
        QTimer::singleShot(900, &window, [&window, screenshotPath] {
            saveWidgetScreenshot(window, screenshotPath);
            QCoreApplication::quit();
        });
    } else if (dialogScreenshot) {
        QTimer::singleShot(500, &window, [&window, dialogScreenshotPath] {
            window.saveUninstallDialogScreenshot(dialogScreenshotPath);
            QCoreApplication::quit();
        });
    }
    return QApplication::exec();
}

int runApplySelfUpdate(const CommandLine& commandLine)
{
    QString error;
    const int code =
        applySelfUpdate(commandLine.value(commandLine.source), commandLine.value(commandLine.targetInstaller),
                        commandLine.value(commandLine.expectedSha256), commandLine.parentPid(), &error);
    // Some refusals have no message of their own; they are known by the exit code alone.
    if (code != ExitSuccess && !error.isEmpty())
        qCritical("%s", error.toLocal8Bit().constData());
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
    const bool withoutDisplay = useOffscreenPlatformWithoutDisplay(argc, argv);
    silenceMissingRuntimeDirWarning();
    usePlainEventDispatcherOnThreads();
    retainFreedHeapMemory();
    QApplication application(argc, argv);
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
        qCritical("%s", error.toLocal8Bit().constData());
        return ExitCommandLineRejected;
    }
    if (commandLine.isSet(commandLine.verifyPackages))
        return runVerifyPackages(commandLine.value(commandLine.manifest), channel);
    if (commandLine.isSet(commandLine.installProduct))
        return runInstallProduct(commandLine.value(commandLine.installProduct),
                                 commandLine.value(commandLine.target),
                                 commandLine.value(commandLine.manifest), expectedRelease(commandLine), channel);
    return runDashboard(commandLine, withoutDisplay);
}
