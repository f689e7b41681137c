// The installer's command line, run as a subprocess of the built executable.
#include "tests/support/isolatedenvironment.h"
#include "tests/support/treecopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// exitCode stays -1 when the process did not exit normally, for example after a crash or a kill.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// The output is decoded with the local 8-bit encoding. A run still going after 60000 ms is killed.
Run runInstallerIn(const QProcessEnvironment& environment, const QStringList& arguments,
                   const QString& program = QStringLiteral(ORVANE_INSTALLER_PATH),
                   const QString& workingDirectory = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        process.kill();
    // A crash reports -1 rather than a code the process never chose to return.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// The static folder is made on the first call and shared by every run of this test process.
Run runInstaller(const QStringList& arguments, const QString& program = QStringLiteral(ORVANE_INSTALLER_PATH),
                 const QString& workingDirectory = {})
{
    // A private runtime folder, as a desktop session has one.
    static QTemporaryDir runtimeDir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir.path());
    return runInstallerIn(environment, arguments, program, workingDirectory);
}

QString installerDir()
{
    // The folder of the built executable; the shipped manifest.json lies in it.
    return QFileInfo(QStringLiteral(ORVANE_INSTALLER_PATH)).absolutePath();
}

// A screenshot mode of the installer on the demo release's catalog, offscreen, with everything it
// writes besides the picture kept inside `dir`.
Run runScreenshot(const QTemporaryDir& dir, const QStringList& arguments)
{
    // Starts from an empty environment. If isolation fails, the default Run with exit code -1
    // fails the caller's comparison with 0.
    QProcessEnvironment environment;
    if (!makeIsolatedEnvironment(dir.path(), &environment))
        return {};
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // The catalog option is appended after the mode's own arguments.
    return runInstallerIn(
        environment, arguments + QStringList{u"-m"_s, QDir(installerDir()).filePath(u"manifest.json"_s)});
}

} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helpListsOptionsInOrder()
    {
        const Run run = runInstaller({u"--help"_s});
        QCOMPARE(run.exitCode, 0);
        // Whitespace and line breaks are collapsed, so option names match whatever the help text's
        // wrapping is.
        const QString text = (run.out + run.err).simplified();
        QVERIFY(text.contains(u"Orvane Suite Installer, Downloader and Updater"_s));
        const QStringList expected = {u"-m, --manifest <source>"_s,
                                      u"--screenshot <path>"_s,
                                      u"--screenshot-uninstall-dialog <path>"_s,
                                      u"--validate-manifest"_s,
                                      u"--verify-packages"_s,
                                      u"--install-product <id>"_s,
                                      u"--target <path>"_s,
                                      u"--apply-self-update"_s,
                                      u"--source <path>"_s,
                                      u"--target-installer <path>"_s,
                                      u"--expected-sha256 <sha256>"_s,
                                      u"--parent-pid <pid>"_s,
                                      u"--self-update-complete"_s,
                                      u"--verify-feed <manifest>"_s,
                                      u"--package-sha256 <sha256>"_s,
                                      u"--package-size <bytes>"_s};
        // Each option must be found after the previous one. For example, if --target were printed
        // before --install-product, the search from the later position would fail.
        qsizetype position = text.indexOf(u"--version"_s);
        QVERIFY(position > 0);
        for (const QString& option : expected) {
            const qsizetype next = text.indexOf(option, position);
            // The option that was not found in order is named in the failure.
            QVERIFY2(next > position, qPrintable(option));
            position = next;
        }
        QVERIFY(text.contains(u"Use a local path or HTTPS update manifest."_s));
        QVERIFY(text.contains(u"Verify a detached signed update feed and exit."_s));
    }

    void versionPrintsTheVersionText()
    {
        const Run run = runInstaller({u"--version"_s});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE((run.out + run.err).trimmed(), u"Orvane Suite 2026 - v0.8.18-alpha"_s);
    }

    void parserRejects_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{u"--no-such-option"_s};
        QTest::newRow("missing value") << QStringList{u"--validate-manifest"_s, u"--manifest"_s};
        // An unknown option following a mode is still a parse error with exit code 1, so the mode
        // never runs.
        QTest::newRow("rejected before any mode") << QStringList{u"--verify-packages"_s, u"--bogus"_s};
    }

    void parserRejects()
    {
        QFETCH(QStringList, arguments);
        const Run run = runInstaller(arguments);
        QCOMPARE(run.exitCode, 1);
        // Every rejection explains itself on stderr.
        QVERIFY(!run.err.isEmpty());
    }

    void validateManifest_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("alone") << QStringList{u"--validate-manifest"_s};
        // The -m value names no file, and the run still succeeds: this mode does not read it.
        QTest::newRow("ignores --manifest")
            << QStringList{u"--validate-manifest"_s, u"-m"_s, u"/no/such/file"_s};
        QTest::newRow("ignores parameters") << QStringList{u"--validate-manifest"_s, u"--target"_s, u"x"_s};
    }

    void validateManifest()
    {
        QFETCH(QStringList, arguments);
        const Run run = runInstaller(arguments);
        QCOMPARE(run.exitCode, 0);
        // Success prints nothing on stderr.
        QCOMPARE(run.err, QString());
    }

    // Containers, cron and CI have no runtime folder; success still prints nothing.
    void silentWithoutRuntimeFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("validate-manifest") << QStringList{u"--validate-manifest"_s};
        QTest::newRow("verify-packages") << QStringList{u"--verify-packages"_s};
    }

    void silentWithoutRuntimeFolder()
    {
        QFETCH(QStringList, arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With no runtime folder in the environment, even a warning about it would make stderr
        // non-empty and fail the test.
        environment.remove(u"XDG_RUNTIME_DIR"_s);
        const Run run = runInstallerIn(environment, arguments);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
    }

    void verifyFeedRunsBeforeValidateManifest()
    {
        QTemporaryDir dir;
        const Run run =
            runInstaller({u"--validate-manifest"_s, u"--verify-feed"_s, dir.filePath(u"manifest.json"_s)});
        // 24 with the feed's files missing shows that --verify-feed ran, although
        // --validate-manifest came first on the command line.
        QCOMPARE(run.exitCode, 24);
        QVERIFY(run.err.contains(u"Signed feed files are missing."_s));
    }

    void verifyPackagesOnTheDemoRelease()
    {
        const Run run = runInstaller({u"--verify-packages"_s});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
    }

    void embeddedCatalogMatchesTheRelease()
    {
        // The resource is read in this test process, so it is built into the test as well as into
        // the installer.
        QFile embedded(u":/orvane/manifest.json"_s);
        QFile shipped(QDir(installerDir()).filePath(u"manifest.json"_s));
        QVERIFY(embedded.open(QIODevice::ReadOnly));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QCOMPARE(embedded.readAll(), shipped.readAll());
        // The embedded catalog's relative package paths resolve from the installer's folder.
        const Run run = runInstaller({u"--verify-packages"_s, u"-m"_s, u":/orvane/manifest.json"_s},
                                     QStringLiteral(ORVANE_INSTALLER_PATH), installerDir());
        QCOMPARE(run.exitCode, 0);
    }

    void verifyPackagesFailures_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Exit codes: 3 for a catalog that cannot be opened, 4 for a missing package, 5 for a
        // digest mismatch.
        QTest::newRow("catalog missing") << u"catalog"_s << 3 << u"Could not open manifest: "_s;
        QTest::newRow("package missing") << u"remove"_s << 4 << u"Package missing: "_s;
        QTest::newRow("package changed") << u"change"_s << 5 << u"Package hash mismatch: Orvane Motion"_s;
        // Opens, but no byte of it can be read; without a digest in the catalog there is nothing it
        // could match either.
        QTest::newRow("package unreadable, no digest")
            << u"unreadable"_s << 5 << u"Package hash mismatch: Orvane Motion"_s;
    }

    void verifyPackagesFailures()
    {
        QFETCH(QString, damage);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        QTemporaryDir dir;
        // Copies the release tree that holds the installer's folder, so the product folders sit
        // beside it as they ship.
        QVERIFY(copyTree(QFileInfo(installerDir()).absolutePath(), dir.path()));
        const QString catalog = dir.filePath(u"Orvane Suite/manifest.json"_s);
        QDir motion(dir.filePath(u"Orvane Motion"_s));
        // The first ZIP in the product's folder is the package that gets damaged.
        const QString package = motion.filePath(motion.entryList({u"*.zip"_s}).value(0));
        if (damage == u"catalog"_s) {
            QVERIFY(QFile::remove(catalog));
        } else if (damage == u"remove"_s) {
            QVERIFY(QFile::remove(package));
        } else if (damage == u"unreadable"_s) {
            QFile file(catalog);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
            file.close();
            QJsonArray products = root.value(u"products"_s).toArray();
            // The product at index 1 is checked by name before it is edited.
            QJsonObject product = products.at(1).toObject();
            QCOMPARE(product.value(u"name"_s).toString(), u"Orvane Motion"_s);
            // A Linux path that opens but cannot be read from its start.
            product.insert(u"package"_s, u"/proc/self/mem"_s);
            product.remove(u"sha256"_s);
            products.replace(1, product);
            root.insert(u"products"_s, products);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(root).toJson());
        } else {
            QFile file(package);
            QVERIFY(file.open(QIODevice::Append));
            // One appended byte changes the package's digest and leads to exit code 5.
            file.write("x");
        }
        const Run run = runInstaller({u"--verify-packages"_s, u"--manifest"_s, catalog});
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // Exactly one line is printed on stderr.
        QCOMPARE(run.err.count(u'\n'), 1);
    }

    void shortAndLongManifestOptionAgree()
    {
        const QString catalog = QDir(installerDir()).filePath(u"manifest.json"_s);
        QCOMPARE(runInstaller({u"--verify-packages"_s, u"-m"_s, catalog}).exitCode, 0);
        QCOMPARE(runInstaller({u"--verify-packages"_s, u"--manifest"_s, catalog}).exitCode, 0);
    }

    void installProductRefusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // 6 for a missing or empty target, 7 for an id the catalog lacks; ids are matched with
        // their letter case.
        QTest::newRow("no target") << QStringList{u"--install-product"_s, u"encoder"_s} << 6
                                   << u"--target is required with --install-product"_s;
        QTest::newRow("empty target")
            << QStringList{u"--install-product"_s, u"encoder"_s, u"--target"_s, QString()} << 6
            << u"--target is required with --install-product"_s;
        QTest::newRow("id in other case")
            << QStringList{u"--install-product"_s, u"Encoder"_s, u"--target"_s, u"t"_s} << 7
            << u"Unknown product id: Encoder"_s;
        QTest::newRow("unreadable catalog")
            << QStringList{u"--install-product"_s, u"encoder"_s, u"--target"_s, u"t"_s, u"-m"_s,
                           u"/no/such.json"_s}
            << 7
            // The reason alone: the id is not looked for in a catalog that did not load.
            << u"Could not open manifest: /no/such.json"_s;
    }

    void installProductRefusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Run run = runInstaller(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.err.trimmed(), message);
    }

    // The dashboard rendered by the program itself, compared with colours of its style sheet.
    void screenshotOfTheDashboard()
    {
        QTemporaryDir dir;
        // None of these folders exist yet, so taking the screenshot must create them.
        const QString path = dir.filePath(u"not/yet/there/dashboard.png"_s);
        const Run run = runScreenshot(dir, {u"--screenshot"_s, path, u"--screenshot-uninstall-dialog"_s,
                                            dir.filePath(u"dialog.png"_s)});
        QCOMPARE(run.exitCode, 0);
        // Given both options, only the dashboard picture is written.
        QVERIFY(!QFile::exists(dir.filePath(u"dialog.png"_s)));

        const QImage image(path);
        // The window's size in pixels; the sampled points below are within it.
        QCOMPARE(image.size(), QSize(1120, 730));
        // The rounded, translucent corner; the title bar, page, hero and status bar backgrounds.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(QColor(image.pixel(560, 6)), QColor(u"#1a191d"_s));
        QCOMPARE(QColor(image.pixel(20, 300)), QColor(u"#141316"_s));
        QCOMPARE(QColor(image.pixel(1000, 110)), QColor(u"#201e25"_s));
        QCOMPARE(QColor(image.pixel(560, 725)), QColor(u"#19181b"_s));
    }

    // The uninstall dialog of the catalog's first product, into a folder made for it.
    void screenshotOfTheUninstallDialog()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"not/yet/there/uninstall.png"_s);
        QCOMPARE(runScreenshot(dir, {u"--screenshot-uninstall-dialog"_s, path}).exitCode, 0);

        const QImage image(path);
        QCOMPARE(image.width(), 500);
        // The dialog's background and its danger button's.
        QCOMPARE(QColor(image.pixel(250, 12)), QColor(u"#1d1c20"_s));
        // Sampled 36 px from the right and 40 px from the bottom, where the danger button lies.
        const QColor danger = QColor(image.pixel(image.width() - 36, image.height() - 40));
        QCOMPARE(danger, QColor(u"#4a252d"_s));
    }

    // A DISPLAY naming an X server that is not running (a stale SSH or CI variable): the headless
    // modes run offscreen whatever the environment names, the dashboard says it has no display and
    // exits 1, a picture is still taken.
    void staleDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty: unset
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message"); // a part of the one line printed; empty: nothing printed

        const QString catalog = QDir(installerDir()).filePath(u"manifest.json"_s);
        QTest::newRow("version") << QStringList{u"--version"_s} << QString() << 0 << u"Orvane Suite"_s;
        QTest::newRow("help") << QStringList{u"--help"_s} << QString() << 0 << u"--verify-feed"_s;
        QTest::newRow("validate-manifest") << QStringList{u"--validate-manifest"_s} << QString() << 0 << QString();
        QTest::newRow("validate-manifest, xcb asked for")
            << QStringList{u"--validate-manifest"_s} << u"xcb"_s << 0 << QString();
        QTest::newRow("verify-packages") << QStringList{u"--verify-packages"_s, u"-m"_s, catalog} << QString() << 0
                                         << QString();
        QTest::newRow("verify-feed") << QStringList{u"--verify-feed=/no/such/feed.json"_s} << QString() << 24
                                     << u"Signed feed files are missing."_s;
        QTest::newRow("install-product") << QStringList{u"--install-product"_s, u"encoder"_s} << QString() << 6
                                         << u"--target is required"_s;
        QTest::newRow("dashboard") << QStringList{u"-m"_s, catalog} << QString() << 1 << u"--screenshot"_s;
        QTest::newRow("dashboard, xcb asked for")
            << QStringList{u"-m"_s, catalog} << u"xcb"_s << 1 << u"--screenshot"_s;
    }

    void staleDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        QTemporaryDir dir;
        QProcessEnvironment environment;
        QVERIFY(makeIsolatedEnvironment(dir.path(), &environment));
        // Removed so that only the stale DISPLAY names a display, unless a row asks for a
        // platform.
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        if (!platform.isEmpty())
            environment.insert(u"QT_QPA_PLATFORM"_s, platform);
        // Counts up from 4242 to a display number with no X socket, so no server answers there.
        int display = 4242;
        while (QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(display)))
            ++display;
        environment.insert(u"DISPLAY"_s, u":%1"_s.arg(display));
        const Run run = runInstallerIn(environment, arguments);
        QCOMPARE(run.exitCode, exitCode);
        const QString printed = (run.out + run.err).trimmed();
        if (message.isEmpty()) {
            QCOMPARE(printed, QString());
        } else {
            QVERIFY2(printed.contains(message), qPrintable(printed));
            // A failing mode prints its reason as a single line.
            if (exitCode != 0)
                QCOMPARE(run.err.trimmed().count(u'\n'), 0);
        }

        // The picture of the dashboard is taken all the same.
        if (arguments.first() == u"-m"_s) {
            const QString picture = dir.filePath(u"dashboard.png"_s);
            const Run shot = runInstallerIn(environment, arguments + QStringList{u"--screenshot"_s, picture});
            QCOMPARE(shot.exitCode, 0);
            QCOMPARE(QImage(picture).size(), QSize(1120, 730));
        }
    }

    // A picture that cannot be written is refused with its reason and exit code 11, and nothing is
    // made: no file, no folder.
    void screenshotRefusals_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("path"); // inside the test's folder, which holds "folder/" and "file"
        QTest::addColumn<QString>("message");

        for (const QString& option : {u"--screenshot"_s, u"--screenshot-uninstall-dialog"_s}) {
            const QByteArray mode = option.toLatin1();
            // Each row's name includes the option, so every case exists once per screenshot mode.
            QTest::addRow("%s into a folder", mode.constData()) << option << u"folder"_s << u"is a folder"_s;
            QTest::addRow("%s ending in a separator", mode.constData())
                << option << u"new/"_s << u"is a folder"_s;
            QTest::addRow("%s below a file", mode.constData())
                << option << u"file/new/x.png"_s << u"cannot be written"_s;
        }
        // A path ending in a separator names a folder even when its parents do not yet exist.
        QTest::newRow("--screenshot onto a folder's name inside a new folder")
            << u"--screenshot"_s << u"new/deeper/"_s << u"is a folder"_s;
    }

    void screenshotRefusals()
    {
        QFETCH(QString, option);
        QFETCH(QString, path);
        QFETCH(QString, message);

        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
        QFile file(dir.filePath(u"file"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The isolated environment keeps its own folders apart from what the picture may make.
        QTemporaryDir environmentDir;
        QProcessEnvironment environment;
        QVERIFY(makeIsolatedEnvironment(environmentDir.path(), &environment));
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        const Run run = runInstallerIn(
            environment,
            {option, dir.filePath(path), u"-m"_s, QDir(installerDir()).filePath(u"manifest.json"_s)});
        // 11 is the refusal code for a picture that cannot be written.
        QCOMPARE(run.exitCode, 11);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(run.err.trimmed().count(u'\n'), 0);
        // The listing is sorted by name; exactly the two prepared entries may remain.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{u"file"_s, u"folder"_s}));
        QVERIFY(QDir(dir.filePath(u"folder"_s)).isEmpty());
    }

    void noDisplayExplainsHowToGetAPicture()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // All three are removed, so the installer can reach no display at all.
        for (const QString& name : {u"QT_QPA_PLATFORM"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s})
            environment.remove(name);
        // With no arguments the installer starts the dashboard, which needs a display.
        const Run run = runInstallerIn(environment, {});
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.err.trimmed().split(u'\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(u"--screenshot"_s), qPrintable(run.err));
    }
};

// The test only reads pictures, which needs no GUI application object.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
