// System-wide installs through an elevated copy: its arguments and their quoting, the route, the
// catalog it is given, the exit-code rule, a launcher that cannot start, and the demo release's
// installer installing the OBS plug-in as that copy (started directly, the tests running as root).
#include "catalog/manifestloader.h"
#include "engine/installlocations.h"
#include "engine/packageextraction.h"
#include "tests/support/isolatedenvironment.h"
#include "transport/updateendpoint.h"
#include "ui/elevatedinstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected for exit codes 7, 8 and 126 and for a crash; in the outcome table only exit 10 has text
// of its own.
const QString kFailed = u"System-wide installation was cancelled or failed."_s;
// Outside the test's own scratch folder, which only root may enter.
const QString kUnprivilegedFolder = u"/tmp/orvane-unprivileged-XXXXXX"_s;
// A fixed 64-character digest, used only by argumentString to check how the pins follow the six
// arguments.
const QString kSha256 = u"3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b"_s;

// The catalog that sits beside the installer built at ORVANE_INSTALLER_PATH; most tests here load
// it and hand it to the copy as --manifest.
QString releaseCatalog()
{
    return QFileInfo(QStringLiteral(ORVANE_INSTALLER_PATH)).dir().filePath(u"manifest.json"_s);
}

// Linear search by exact id. An absent id yields a default Product with an empty id, which callers
// test with plugin.id.isEmpty().
Product catalogProduct(const Manifest& manifest, const QString& id)
{
    for (const Product& product : manifest.products) {
        if (product.id == id)
            return product;
    }
    return {};
}

// Enough for the paths that fail before any other field matters: the missing launcher, the unknown
// product and the second start that runJob expects to be refused.
Product productWithId(const QString& id)
{
    Product product;
    product.id = id;
    return product;
}

// Why test sides cannot run as the user nobody here; null when they can.
const char* cannotRunAsNobody()
{
    // passesAsNobody has to chown its folder and switch users, which needs an effective user id of
    // zero.
    if (::geteuid() != 0)
        return "Dropping privileges needs root.";
    // setpriv is the program passesAsNobody starts to drop to the other user.
    if (QStandardPaths::findExecutable(u"setpriv"_s).isEmpty())
        return "setpriv is not installed.";
    return nullptr;
}

// Returns an empty object both when the file cannot be opened and when its text does not parse as
// a JSON object.
QJsonObject readJsonObject(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

} // namespace

// QTest runs these slots in order. The two *Side slots skip unless passesAsNobody has started this
// binary again for them without root, so in a normal run they only report as skipped.
class TestElevatedInstall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void argumentString_data();
    void argumentString();
    void route_data();
    void route();
    void writableTarget_data();
    void writableTarget();
    void reasonFileIsNeverWrittenThroughALink();
    void catalogSource_data();
    void catalogSource();
    void outcome_data();
    void outcome();

    void launcherThatCannotStartFails();
    void installsThePluginElevated_data();
    void installsThePluginElevated();
    void failedInstallFails();
    void pkexecRouteAsAnUnprivilegedUser();
    void unprivilegedSide();
    void missingPkexecAsAnUnprivilegedUser();
    void missingPkexecSide();

private:
    // Runs one test function of this program again as the user nobody, with the folder (handed to
    // nobody) as home and temporary folder and its bin/ first on PATH, or alone on it when
    // `pathOnlyBin`. True when the function passed.
    static bool passesAsNobody(const QString& function, const QString& folder, bool pathOnlyBin,
                               const QProcessEnvironment& extra);
    // Starts the job and checks, before the event loop runs, that no result has arrived yet, that
    // the job is pending for this product and that a second start is refused. It then waits up to
    // 120 s for exactly one finished signal. The outputs are written only when that signal comes;
    // true means the signal carried this product's id and the job is idle again.
    bool runJob(ElevatedInstallJob& job, const Product& product, const QString& target, const QString& source,
                bool* success, QString* message);

    // One scratch folder for the whole run. It lives as long as the test object and is removed
    // with it.
    QTemporaryDir m_dir;
};

void TestElevatedInstall::initTestCase()
{
    // Must run before isolating, so QStandardPaths already points at test locations when the
    // environment is redirected.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // The elevated copy inherits this environment: ProgramData, settings and temporary files all
    // land in the scratch folder.
    QVERIFY(isolateThisProcess(m_dir.path()));
}

void TestElevatedInstall::argumentString_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("source");
    // What the elevated copy's command line holds, and the literal PowerShell is given.
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("literal");

    // Each argument is wrapped in double quotes and joined with single spaces; the PowerShell
    // literal wraps the whole line in single quotes.
    QTest::newRow("plain paths")
        << u"encoder"_s << u"C:/Program Files/Orvane Suite/encoder"_s << u"C:/catalog/manifest.json"_s
        << uR"("--install-product" "encoder" "--target" "C:/Program Files/Orvane Suite/encoder" "--manifest" "C:/catalog/manifest.json")"_s
        << uR"('"--install-product" "encoder" "--target" "C:/Program Files/Orvane Suite/encoder" "--manifest" "C:/catalog/manifest.json"')"_s;
    // Apostrophes pass unchanged onto the command line and are doubled only inside the PowerShell
    // literal, so "it's" becomes "it''s".
    QTest::newRow("apostrophe")
        << u"encoder"_s << u"C:/Users/it's me/Orvane Encoder"_s << u"D:/o'c/m.json"_s
        << uR"("--install-product" "encoder" "--target" "C:/Users/it's me/Orvane Encoder" "--manifest" "D:/o'c/m.json")"_s
        << uR"('"--install-product" "encoder" "--target" "C:/Users/it''s me/Orvane Encoder" "--manifest" "D:/o''c/m.json"')"_s;
    // Embedded double quotes get a backslash in both forms, because a single-quoted PowerShell
    // literal keeps them as they are.
    QTest::newRow("double quotes")
        << uR"(say "hi")"_s << uR"(C:/"x"/y)"_s << u"m.json"_s
        << uR"("--install-product" "say \"hi\"" "--target" "C:/\"x\"/y" "--manifest" "m.json")"_s
        << uR"('"--install-product" "say \"hi\"" "--target" "C:/\"x\"/y" "--manifest" "m.json"')"_s;
    QTest::newRow("path with both")
        << u"encoder"_s << uR"(C:/it's "ours"/Orvane Encoder)"_s << u"m.json"_s
        << uR"("--install-product" "encoder" "--target" "C:/it's \"ours\"/Orvane Encoder" "--manifest" "m.json")"_s
        << uR"('"--install-product" "encoder" "--target" "C:/it''s \"ours\"/Orvane Encoder" "--manifest" "m.json"')"_s;
    // Backslashes before a quote are doubled, so neither argument can close early and add its own.
    QTest::newRow("backslashes before quotes")
        << uR"(x\" --target "C:\Windows)"_s << uR"(C:\Apps\)"_s << uR"(a\b)"_s
        << uR"("--install-product" "x\\\" --target \"C:\Windows" "--target" "C:\Apps\\" "--manifest" "a\b")"_s
        << uR"('"--install-product" "x\\\" --target \"C:\Windows" "--target" "C:\Apps\\" "--manifest" "a\b"')"_s;
    // An empty target still becomes "", so the copy receives the same number of arguments.
    QTest::newRow("empty target")
        << u"encoder"_s << QString() << u"m.json"_s
        << uR"("--install-product" "encoder" "--target" "" "--manifest" "m.json")"_s
        << uR"('"--install-product" "encoder" "--target" "" "--manifest" "m.json"')"_s;
}

void TestElevatedInstall::argumentString()
{
    QFETCH(QString, id);
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(QString, commandLine);
    QFETCH(QString, literal);

    Product product;
    product.id = id;
    product.sha256 = kSha256;
    product.size = 1234;
    // Eleven items: three flag-value pairs, two pinned values and the bare --report-reason flag.
    const QStringList arguments = elevatedInstallArguments(product, target, source);
    // The release shown follows the six arguments, so the copy installs nothing else.
    QCOMPARE(arguments,
             QStringList({u"--install-product"_s, id, u"--target"_s, target, u"--manifest"_s, source,
                          u"--package-sha256"_s, kSha256, u"--package-size"_s, u"1234"_s,
                          u"--report-reason"_s}));
    // The suffix every row shares; the size 1234 is written as its decimal text.
    const QString pins = uR"( "--package-sha256" "%1" "--package-size" "1234" "--report-reason")"_s.arg(kSha256);
    QCOMPARE(elevatedArgumentString(arguments), commandLine + pins);
    // chopped(1) drops the literal's closing apostrophe so the pins can go inside it: ...m.json"'
    // becomes ...m.json" plus the pins plus a new closing '.
    QCOMPARE(quoteForPowerShell(elevatedArgumentString(arguments)), literal.chopped(1) + pins + u'\'');
}

void TestElevatedInstall::route_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("systemWide");
    // Windows asks for approval for every candidate; elsewhere only a target this process cannot write does.
    QTest::addColumn<bool>("elevateWritableTargets");
    QTest::addColumn<bool>("targetWritable");
    QTest::addColumn<bool>("elevated");

    // The rows amount to this: an application installed per user never elevates; any other case
    // elevates when elevateWritableTargets is set or the target is not writable.
    QTest::newRow("plug-in per user") << u"obs-plugin"_s << false << true << false << true;
    QTest::newRow("plug-in system-wide") << u"obs-plugin"_s << true << true << false << true;
    QTest::newRow("application per user") << u"application"_s << false << true << false << false;
    QTest::newRow("application system-wide") << u"application"_s << true << true << false << true;
    // The kind is compared with exact case, so OBS-Plugin counts as an application; compare the
    // first row, which elevates.
    QTest::newRow("kind in another case") << u"OBS-Plugin"_s << false << true << false << false;
    QTest::newRow("Windows: writable plug-in folder") << u"obs-plugin"_s << false << true << true << true;
    QTest::newRow("Windows: writable Program Files") << u"application"_s << true << true << true << true;
    QTest::newRow("writable plug-in folder") << u"obs-plugin"_s << false << false << true << false;
    QTest::newRow("plug-in folder not writable") << u"obs-plugin"_s << false << false << false << true;
    QTest::newRow("writable system-wide folder") << u"application"_s << true << false << true << false;
    QTest::newRow("system-wide folder not writable") << u"application"_s << true << false << false << true;
    // Even an unwritable folder does not elevate an application installed per user.
    QTest::newRow("per-user folder not writable") << u"application"_s << false << false << false << false;
}

void TestElevatedInstall::route()
{
    QFETCH(QString, kind);
    QFETCH(bool, systemWide);
    QFETCH(bool, elevateWritableTargets);
    QFETCH(bool, targetWritable);
    QFETCH(bool, elevated);
    Product product;
    product.kind = kind;
    QCOMPARE(needsElevatedInstall(product, systemWide, elevateWritableTargets, targetWritable), elevated);
}

void TestElevatedInstall::writableTarget_data()
{
    QTest::addColumn<QString>("target"); // below the scratch folder; empty stays empty
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QStringList>("probed"); // the folders asked about, in order; "." is the scratch folder

    // An existing target is probed after its parent; probing stops at the first folder that
    // answers no.
    QTest::newRow("existing writable folder") << u"open"_s << true << QStringList{u"."_s, u"open"_s};
    // For a missing target only its nearest existing ancestor is probed.
    QTest::newRow("missing folder, writable parent")
        << u"open/plugins/orvane"_s << true << QStringList{u"open"_s};
    QTest::newRow("missing folder, locked parent") << u"locked/orvane"_s << false << QStringList{u"locked"_s};
    // Its lock, staging and backup would go into the locked folder.
    QTest::newRow("existing folder inside a locked one")
        << u"locked/own"_s << false << QStringList{u"locked"_s};
    QTest::newRow("existing locked folder") << u"locked"_s << false << QStringList{u"."_s, u"locked"_s};
    // file is a regular file, so the probe says it is not a writable folder.
    QTest::newRow("a file where a folder goes") << u"file/orvane"_s << false << QStringList{u"file"_s};
    // The target is cleaned first: open/../locked/x/ becomes locked/x, which is missing, so only
    // locked is probed.
    QTest::newRow("dot segments") << u"open/../locked/x/"_s << false << QStringList{u"locked"_s};
    // With no target nothing is probed and the answer is false.
    QTest::newRow("no target") << QString() << false << QStringList();
}

// Locked folders stand for the ones this process may not write (the tests run as root); every
// other folder is asked about for real.
void TestElevatedInstall::writableTarget()
{
    QFETCH(QString, target);
    QFETCH(bool, writable);
    QFETCH(QStringList, probed);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QDir root(scratch.path());
    QVERIFY(root.mkpath(u"open"_s) && root.mkpath(u"locked/own"_s));
    QFile file(root.filePath(u"file"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QStringList locked{root.filePath(u"locked"_s)};

    QStringList asked;
    // Records every folder asked about and reports the locked ones as unwritable. Root could write
    // to them, so their real permissions would prove nothing.
    const FolderProbe probe = [&](const QString& folder) {
        asked.append(folder);
        return !locked.contains(folder) && isWritableFolder(folder);
    };
    // An empty target is passed as it is; root.filePath would turn it into the scratch folder
    // itself.
    QCOMPARE(canWriteInstallDirectory(target.isEmpty() ? target : root.filePath(target), probe), writable);
    QStringList expected;
    for (const QString& folder : std::as_const(probed))
        expected.append(QDir::cleanPath(root.filePath(folder)));
    QCOMPARE(asked, expected);
}

// The elevated copy writes its reason as an administrator, under a name known in advance in the
// shared temporary folder: a link planted there must not take the text anywhere else.
void TestElevatedInstall::reasonFileIsNeverWrittenThroughALink()
{
    const QString target = m_dir.filePath(u"plugins/orvane-motion"_s);
    const QString victim = m_dir.filePath(u"victim.txt"_s);
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::WriteOnly) && victimFile.write("keep") == 4);
    victimFile.close();
    // The name depends only on the target, so it can be predicted and replaced with a link before
    // the copy runs.
    const QString reason = elevatedReasonPath(target);
    // Removes any file left there by an earlier run, because QFile::link refuses to replace an
    // existing name.
    QFile::remove(reason);
    QVERIFY(QFile::link(victim, reason));

    writeElevatedReason(target, u"The package did not match."_s);
    // The writer replaced the link with a regular file instead of writing through it.
    QVERIFY(!QFileInfo(reason).isSymLink());
    QFile written(reason);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("The package did not match."));
    QVERIFY(victimFile.open(QIODevice::ReadOnly));
    QCOMPARE(victimFile.readAll(), QByteArray("keep"));
    // Leaves no reason file behind in the scratch folder.
    written.remove();
}

void TestElevatedInstall::catalogSource_data()
{
    QTest::addColumn<QString>("adopted");
    QTest::addColumn<QString>("expected");

    // With nothing adopted, the built-in feed URL is used.
    QTest::newRow("none adopted: the built-in feed") << QString() << defaultManifestUrl();
    QTest::newRow("signed feed") << defaultManifestUrl() << defaultManifestUrl();
    // A resource path is passed on unchanged, just like URLs and absolute paths.
    QTest::newRow("embedded catalog, feed unreachable")
        << u":/orvane/manifest.json"_s << u":/orvane/manifest.json"_s;
    QTest::newRow("absolute file") << u"/srv/catalog/manifest.json"_s << u"/srv/catalog/manifest.json"_s;
    // A relative path is resolved against this process's current folder.
    QTest::newRow("relative file") << u"catalog/manifest.json"_s
                                   << QDir::current().absoluteFilePath(u"catalog/manifest.json"_s);
}

void TestElevatedInstall::catalogSource()
{
    QFETCH(QString, adopted);
    QFETCH(QString, expected);
    QCOMPARE(elevatedCatalogSource(adopted), expected);
}

void TestElevatedInstall::outcome_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QProcess::ExitStatus>("exitStatus");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");

    // Success needs both exit code 0 and a normal exit; a crash that reports 0 still fails.
    QTest::newRow("installed") << 0 << QProcess::NormalExit << true
                               << u"System-wide installation completed."_s;
    QTest::newRow("install failed") << 8 << QProcess::NormalExit << false << kFailed;
    QTest::newRow("unknown product") << 7 << QProcess::NormalExit << false << kFailed;
    // Exit code 10 is the only failure with a message of its own.
    QTest::newRow("older catalog or another release")
        << 10 << QProcess::NormalExit << false
        << u"System-wide installation was refused: the catalog it received was older than the last trusted "
           u"catalog or offered another release than the one shown."_s;
    QTest::newRow("prompt refused") << 126 << QProcess::NormalExit << false << kFailed;
    QTest::newRow("crash") << 0 << QProcess::CrashExit << false << kFailed;
}

void TestElevatedInstall::outcome()
{
    QFETCH(int, exitCode);
    QFETCH(QProcess::ExitStatus, exitStatus);
    QFETCH(bool, success);
    QFETCH(QString, message);
    const ElevatedOutcome outcome = elevatedInstallOutcome(exitCode, exitStatus);
    QCOMPARE(outcome.success, success);
    QCOMPARE(outcome.message, message);
}

bool TestElevatedInstall::runJob(ElevatedInstallJob& job, const Product& product, const QString& target,
                                 const QString& source, bool* success, QString* message)
{
    // Created before start() so no emission can be missed.
    QSignalSpy finished(&job, &ElevatedInstallJob::finished);
    const QString productId = product.id;
    if (!job.start(product, target, source))
        return false;
    // The outcome never arrives from inside start(): the caller marks the card first.
    if (!finished.isEmpty() || !job.isPending() || job.pendingProductId() != productId)
        return false;
    // A second job is refused while one is pending.
    if (job.start(productWithId(u"other"_s), target, source))
        return false;
    // A count of exactly one also shows that the refused second start emitted nothing.
    if (!finished.wait(120000) || finished.size() != 1)
        return false;
    // The signal carries product id, success and message, in that order.
    const QList<QVariant> arguments = finished.takeFirst();
    *success = arguments.at(1).toBool();
    *message = arguments.at(2).toString();
    return arguments.at(0).toString() == productId && !job.isPending() && job.pendingProductId().isEmpty();
}

void TestElevatedInstall::launcherThatCannotStartFails()
{
    // Without root the job goes through the administrator prompt, which no test can answer.
    if (::geteuid() != 0)
        QSKIP("Started through the administrator prompt when not root.");
    ElevatedInstallJob job;
    // A path inside the scratch folder that does not exist.
    job.setExecutable(m_dir.filePath(u"missing/orvane-suite"_s));
    bool success = true;
    QString message;
    // start() still returns true; the launch failure comes later as a finished signal with the
    // start error.
    QVERIFY(runJob(job, productWithId(u"motion-obs"_s), m_dir.filePath(u"target"_s), releaseCatalog(),
                   &success, &message));
    QVERIFY(!success);
    QVERIFY2(message.startsWith(u"System-wide installation could not be started: "_s), qPrintable(message));

    // The job is free again.
    job.setExecutable(QStringLiteral(ORVANE_INSTALLER_PATH));
    // The real installer runs but does not know this id, so it fails and reports its own reason.
    QVERIFY(runJob(job, productWithId(u"no-such-product"_s), m_dir.filePath(u"target"_s), releaseCatalog(),
                   &success, &message));
    QVERIFY(!success);
    // The copy's own reason, not the bare failure.
    QCOMPARE(message, u"System-wide installation failed: Unknown product id: no-such-product"_s);
}

void TestElevatedInstall::installsThePluginElevated_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("release catalog") << releaseCatalog();
    QTest::newRow("embedded catalog, feed unreachable") << u":/orvane/manifest.json"_s;
}

void TestElevatedInstall::installsThePluginElevated()
{
    if (::geteuid() != 0)
        QSKIP("Started through the administrator prompt when not root.");
    QFETCH(QString, source);

    // Takes the plug-in from the release catalog; its empty id would mean the catalog lacks it.
    const Product plugin = catalogProduct(loadManifest(releaseCatalog()), u"motion-obs"_s);
    QVERIFY(!plugin.id.isEmpty());
    // Per user with an unwritable target and no Windows rule: the route table's elevating case.
    QVERIFY(needsElevatedInstall(plugin, false, false, false));
    // Where the dashboard looks for it: OBS Studio's plug-in folder under ProgramData.
    const QString target = installDirectory(plugin, m_dir.filePath(u"apps"_s), false);
    QCOMPARE(
        target,
        QDir(qEnvironmentVariable("ProgramData")).filePath(u"obs-studio/plugins/"_s + plugin.installFolder));
    // Also returns true when the folder is missing. It clears the first row's install so the
    // second row installs from nothing.
    QVERIFY(QDir(target).removeRecursively());

    ElevatedInstallJob job;
    job.setExecutable(QStringLiteral(ORVANE_INSTALLER_PATH));
    bool success = false;
    QString message;
    QVERIFY(runJob(job, plugin, target, source, &success, &message));
    QVERIFY2(success, qPrintable(message));
    QCOMPARE(message, u"System-wide installation completed."_s);

    // The plug-in's executable, the install record and the engine's own readings of version and
    // digest must all match the catalog.
    QVERIFY(QFileInfo(QDir(target).filePath(plugin.executable)).isFile());
    const QJsonObject record = readJsonObject(QDir(target).filePath(kInstallRecordFileName));
    QCOMPARE(record.value("product"_L1).toString(), plugin.id);
    QCOMPARE(record.value("version"_L1).toString(), plugin.version);
    QCOMPARE(installedVersion(plugin, target), plugin.version);
    QCOMPARE(installedPackageSha256(target), plugin.sha256);
}

// A package that does not match its catalog's digest: the copy exits with 8.
void TestElevatedInstall::failedInstallFails()
{
    if (::geteuid() != 0)
        QSKIP("Started through the administrator prompt when not root.");
    // Copies the release catalog with the plug-in's digest replaced by 64 'a's, which the real
    // package cannot match.
    const Product plugin = catalogProduct(loadManifest(releaseCatalog()), u"motion-obs"_s);
    QJsonObject catalog = readJsonObject(releaseCatalog());
    QJsonArray products = catalog.value("products"_L1).toArray();
    for (qsizetype i = 0; i < products.size(); ++i) {
        QJsonObject product = products.at(i).toObject();
        if (product.value("id"_L1).toString() != plugin.id)
            continue;
        product.insert("sha256"_L1, QString(64, u'a'));
        product.insert("package"_L1, plugin.package); // absolute, so the catalog may live elsewhere
        products.replace(i, product);
    }
    catalog.insert("products"_L1, products);
    // Written inside the scratch folder, away from the package, which is why the package path
    // above is made absolute.
    const QString tampered = m_dir.filePath(u"tampered-manifest.json"_s);
    QFile file(tampered);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QJsonDocument(catalog).toJson()) > 0);
    file.close();

    ElevatedInstallJob job;
    job.setExecutable(QStringLiteral(ORVANE_INSTALLER_PATH));
    bool success = true;
    QString message;
    Product shown = plugin;
    // The shown product pins the same altered digest, so the copy accepts the catalog as the
    // release shown and fails only when it checks the package itself.
    shown.sha256 = QString(64, u'a');
    QVERIFY(runJob(job, shown, m_dir.filePath(u"tampered"_s), tampered, &success, &message));
    QVERIFY(!success);
    // The copy's own reason, not the bare failure.
    QVERIFY2(message.startsWith(u"System-wide installation failed: SHA-256 verification failed"_s),
             qPrintable(message));
    // The failed install leaves no target folder behind.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(u"tampered"_s)));
}

bool TestElevatedInstall::passesAsNobody(const QString& function, const QString& folder, bool pathOnlyBin,
                                         const QProcessEnvironment& extra)
{
    const QDir dir(folder);
    // bin is created before the chown so that it belongs to the other user too.
    if (!dir.mkpath(u"bin"_s))
        return false;
    QProcess chown;
    // Hands the whole folder to user and group 65534, the ids the process below runs under, so it
    // can write its home and temporary files there.
    chown.start(u"chown"_s, {u"-R"_s, u"65534:65534"_s, folder});
    if (!chown.waitForFinished() || chown.exitCode() != 0)
        return false;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString bin = dir.filePath(u"bin"_s);
    environment.insert(u"PATH"_s, pathOnlyBin ? bin : bin + u':' + environment.value(u"PATH"_s));
    // Only with this variable set, and without root, do the *Side slots run instead of skipping.
    environment.insert(u"ORVANE_UNPRIVILEGED_SIDE"_s, u"1"_s);
    environment.insert(u"HOME"_s, folder);
    environment.insert(u"TMPDIR"_s, folder);
    // Keeps the child from using this process's runtime folder.
    environment.remove(u"XDG_RUNTIME_DIR"_s);
    // Inserted last, so the caller's values override everything set above.
    environment.insert(extra);
    QProcess side;
    side.setProcessEnvironment(environment);
    side.setProcessChannelMode(QProcess::MergedChannels);
    // Switches user and group, drops supplementary groups and runs this test binary with the slot
    // name, so QTest runs only that slot.
    side.start(QStandardPaths::findExecutable(u"setpriv"_s),
               {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"--"_s,
                QCoreApplication::applicationFilePath(), function});
    const bool ended = side.waitForFinished(180000);
    const QString output = QString::fromLocal8Bit(side.readAll());
    // A skipped slot also exits with 0, so the PASS line must appear too; otherwise a side that
    // skipped would count as passing.
    const bool passed = ended && side.exitStatus() == QProcess::NormalExit && side.exitCode() == 0 &&
                        output.contains(u"PASS   : TestElevatedInstall::%1()"_s.arg(function));
    if (!passed)
        qWarning("%s", qPrintable(output));
    return passed;
}

// The dashboard's route when it is not root: pkexec with the installer and its arguments. The test
// runs this test program again as the user nobody (unprivileged side below), with a stand-in pkexec
// first on PATH that records its arguments and then runs them, without any elevation.
void TestElevatedInstall::pkexecRouteAsAnUnprivilegedUser()
{
    if (const char* reason = cannotRunAsNobody())
        QSKIP(reason);

    // Made directly under /tmp, not inside m_dir, because the other user must be able to reach it.
    QTemporaryDir shared(kUnprivilegedFolder);
    QVERIFY(shared.isValid());
    const QDir dir(shared.path());
    QVERIFY(dir.mkpath(u"bin"_s));
    const QString log = dir.filePath(u"pkexec-arguments.txt"_s);
    QFile pkexec(dir.filePath(u"bin/pkexec"_s));
    QVERIFY(pkexec.open(QIODevice::WriteOnly));
    // Writes each argument on its own line to the log, then runs the command it was given, so the
    // install really happens without any elevation.
    pkexec.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ORVANE_PKEXEC_LOG\"\nexec \"$@\"\n");
    pkexec.close();
    // The folder is about to belong to the other user, so the script must stay readable and
    // executable for users other than its owner.
    QVERIFY(pkexec.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    QProcessEnvironment extra;
    extra.insert(u"ORVANE_PKEXEC_LOG"_s, log);
    // pathOnlyBin is false, so the usual programs stay on PATH after bin.
    QVERIFY(passesAsNobody(u"unprivilegedSide"_s, shared.path(), false, extra));

    // The installer first, then its arguments, each one argument of its own.
    const Product plugin = catalogProduct(loadManifest(releaseCatalog()), u"motion-obs"_s);
    QFile recorded(log);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // Splitting on newlines drops the empty piece after the last line.
    const QStringList arguments = QString::fromUtf8(recorded.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The installer path plus the eleven arguments checked in argumentString.
    QCOMPARE(arguments.size(), 12);
    QCOMPARE(arguments.first(), QFileInfo(QStringLiteral(ORVANE_INSTALLER_PATH)).absoluteFilePath());
    QCOMPARE(arguments.mid(1, 2), QStringList({u"--install-product"_s, plugin.id}));
    QCOMPARE(arguments.at(3), u"--target"_s);
    // Only the end of the target is checked; the folder before it comes from the unprivileged
    // run's own environment.
    QVERIFY2(arguments.at(4).endsWith(u"/obs-studio/plugins/"_s + plugin.installFolder),
             qPrintable(arguments.at(4)));
    QCOMPARE(arguments.mid(5),
             QStringList({u"--manifest"_s, releaseCatalog(), u"--package-sha256"_s, plugin.sha256,
                          u"--package-size"_s, QString::number(plugin.size), u"--report-reason"_s}));
}

// A target that needs approval where no pkexec is installed: the job fails at once and says why.
void TestElevatedInstall::missingPkexecAsAnUnprivilegedUser()
{
    if (const char* reason = cannotRunAsNobody())
        QSKIP(reason);
    QTemporaryDir shared(kUnprivilegedFolder);
    QVERIFY(shared.isValid());
    // bin holds nothing, and it alone is on PATH, so the job finds no pkexec.
    QVERIFY(passesAsNobody(u"missingPkexecSide"_s, shared.path(), true, {}));
}

void TestElevatedInstall::missingPkexecSide()
{
    // Runs only without root and when passesAsNobody has set the flag variable.
    if (::geteuid() == 0 || qEnvironmentVariableIsEmpty("ORVANE_UNPRIVILEGED_SIDE"))
        QSKIP("Started by missingPkexecAsAnUnprivilegedUser as an unprivileged user.");
    const Product plugin = catalogProduct(loadManifest(releaseCatalog()), u"motion-obs"_s);
    const QString target = m_dir.filePath(u"plugins/orvane-motion"_s);
    ElevatedInstallJob job;
    job.setExecutable(QStringLiteral(ORVANE_INSTALLER_PATH));
    bool success = true;
    QString message;
    // start() still succeeds; the failure arrives through the finished signal.
    QVERIFY(runJob(job, plugin, target, releaseCatalog(), &success, &message));
    QVERIFY(!success);
    // The message names the target with the platform's native separators.
    QCOMPARE(message, u"Installing into %1 needs administrator approval, but pkexec, which asks for it, is "
                      u"not installed."_s.arg(QDir::toNativeSeparators(target)));
    // Nothing was created at the target.
    QVERIFY(!QFileInfo::exists(target));
}

// Runs only as the unprivileged user the test above starts: the dashboard's job installs the
// plug-in through whatever pkexec is first on PATH.
void TestElevatedInstall::unprivilegedSide()
{
    // Runs only in the child started by passesAsNobody; a direct run skips.
    if (::geteuid() == 0 || qEnvironmentVariableIsEmpty("ORVANE_UNPRIVILEGED_SIDE"))
        QSKIP("Started by pkexecRouteAsAnUnprivilegedUser as an unprivileged user.");
    const Product plugin = catalogProduct(loadManifest(releaseCatalog()), u"motion-obs"_s);
    QVERIFY(!plugin.id.isEmpty());
    // The same target the dashboard computes for the plug-in.
    const QString target = installDirectory(plugin, m_dir.filePath(u"apps"_s), false);
    ElevatedInstallJob job;
    job.setExecutable(QStringLiteral(ORVANE_INSTALLER_PATH));
    bool success = false;
    QString message;
    QVERIFY(runJob(job, plugin, target, releaseCatalog(), &success, &message));
    QVERIFY2(success, qPrintable(message));
    QCOMPARE(message, u"System-wide installation completed."_s);
    // The digest recorded at the target shows the install went through the pkexec in bin.
    QCOMPARE(installedPackageSha256(target), plugin.sha256);
}

QTEST_MAIN(TestElevatedInstall)
#include "tst_elevatedinstall.moc"
