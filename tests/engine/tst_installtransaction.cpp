/*
 * Drives the install and uninstall transactions end to end against a throwaway environment. Each
 * test builds zip packages from in-memory trees, then calls runInstall, runUninstall, recovery or
 * the tree-removal and path rules. It then compares the resulting folders, messages, install
 * record, registered file type and any leftover siblings of the install directory. Tests change
 * the directory renamer the transaction uses: init installs one driven by the shared
 * `failingRename` value, one test swaps in a renamer that sets `recordWasStaged`, and cleanup
 * removes the hook before the environment goes. Tests that need mount, chattr, capabilities,
 * renameat2 or /proc skip themselves where the system lacks them.
 */
#include "engine/installationlock.h"
#include "engine/installjobcontext.h"
#include "engine/installlocations.h"
#include "engine/installtransaction.h"
#include "engine/treeremoval.h"
#include "engine/uninstalltransaction.h"
#include "platform/registry.h"
#include "tests/engine/enginetestenvironment.h"
#include "winshell/filetypes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#ifdef Q_OS_UNIX
#include <cstdio>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Executable name given to every packaged product; the failure tests expect a package without a
// file of this name to be refused as incomplete.
const QString kExecutable = u"Orvane Motion.exe"_s;

// Release installed before an update: only-in-old.txt and plugins/old.dll are absent from
// kNewTree, so comparing the installed tree with kNewTree afterwards proves the old files were
// dropped rather than merged.
const TreeSnapshot kOldTree{
    {u"Orvane Motion.exe"_s, "old executable"},
    {u"VERSION.txt"_s, "1.0.0\n"},
    {u"only-in-old.txt"_s, "old"},
    {u"plugins/old.dll"_s, "old plugin"},
};

const TreeSnapshot kNewTree{
    {u"Orvane Motion.exe"_s, "new executable"},
    {u"VERSION.txt"_s, "1.2.3\n"},
    {u"plugins/new.dll"_s, "new plugin"},
};

// Which rename of the swap the test renamer refuses.
enum class FailingRename
{
    None,
    OldTreeAside, // install directory -> backup
    NewTreeIn,    // staged tree -> install directory
};

// Read afresh on each rename by renameFailingOnRequest; init sets it back to None, so a failing
// row of one test never carries into the next.
std::atomic<FailingRename> failingRename{FailingRename::None};

// Tells the two swap steps apart only by the path names: moving the old tree aside is recognised
// by a destination holding the backup marker, moving the new tree in by a source holding the
// staging marker. Any other rename, and every rename while None is set, is passed to QDir::rename
// and returns its result.
bool renameFailingOnRequest(const QString& from, const QString& to)
{
    const FailingRename failing = failingRename.load();
    if (failing == FailingRename::OldTreeAside && to.contains(".orvane-backup-"_L1))
        return false;
    if (failing == FailingRename::NewTreeIn && from.contains(".orvane-staging-"_L1))
        return false;
    return QDir().rename(from, to);
}

// Whether the staged tree held the install record when it was renamed into place.
std::atomic_bool recordWasStaged{false};

// Checks for the install record at the moment the staged folder is renamed, then still performs
// the rename so the install can finish; with several staged renames the last one decides the flag.
bool renameNotingTheRecord(const QString& from, const QString& to)
{
    if (from.contains(".orvane-staging-"_L1))
        recordWasStaged = QFileInfo(from + u"/.orvane-install.json"_s).isFile();
    return QDir().rename(from, to);
}

// Runs mount with the arguments; false when this system does not let the test mount.
bool mount(const QStringList& arguments)
{
    // Succeeds only when the process started, ran to a normal exit and returned code 0; a missing
    // mount program or missing privileges all give false, which the callers turn into a skip.
    QProcess process;
    process.start(u"mount"_s, arguments);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

void unmount(const QString& path)
{
    QProcess process;
    // A lazy unmount detaches even while something under the mount is still in use; the result is
    // not checked, so a second call on a path already unmounted just fails quietly.
    process.start(u"umount"_s, {u"-l"_s, path});
    process.waitForFinished();
}

// What a lock file holds when process `pid` of this program on this machine made it.
QByteArray lockHeldBy(qint64 pid)
{
    // Three newline-terminated lines: process id, program file name, host name. For pid 4242 and a
    // program file tst_installtransaction on host build1 the bytes are
    // "4242\ntst_installtransaction\nbuild1\n".
    return QByteArray::number(pid) + '\n' +
           QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n';
}

QString registeredProgId(const QString& extension)
{
    // Reads the string the current user's Classes key for the extension holds; the tests treat an
    // empty result as the extension not being registered.
    return readRegistryString(RegistryHive::CurrentUser, u"Software\\Classes\\"_s + extension, QString());
}

} // namespace

// Needed so QTest::addColumn<FailingRename> and QFETCH can store and read the enum in data rows.
Q_DECLARE_METATYPE(FailingRename)

class TestInstallTransaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstInstallThenUpdate();
    void packageRootBecomesTheInstallation();
    void failuresLeaveThePreviousInstallation_data();
    void failuresLeaveThePreviousInstallation();
    void failedRenames_data();
    void failedRenames();
    void failedRegistrationKeepsTheInstallation();
    void interruptedSwapIsRepaired_data();
    void interruptedSwapIsRepaired();
    void uninstallRefusals_data();
    void uninstallRefusals();
    void rootsAndShortPathsAreNeverRemovable_data();
    void rootsAndShortPathsAreNeverRemovable();
    void uninstallRemovesTheInstallation_data();
    void uninstallRemovesTheInstallation();
    void uninstallOfALinkRemovesOnlyTheLink_data();
    void uninstallOfALinkRemovesOnlyTheLink();
    void archiveFolderIsNeverReachedThroughALink_data();
    void archiveFolderIsNeverReachedThroughALink();
    void userFilesOutliveRepairAndUninstall();
    void userFilesTheNewTreeCannotTakeAreKeptAside_data();
    void userFilesTheNewTreeCannotTakeAreKeptAside();
    void keptRecordIsNotWrittenThroughALink();
    void failedUninstallLeavesARecognisedInstallation_data();
    void failedUninstallLeavesARecognisedInstallation();
    void uninstallNamesTheFileItCannotRemove();
    void recordIsInTheNewTreeBeforeTheSwap();
    void reservedNamesInThePackageAreReplaced_data();
    void reservedNamesInThePackageAreReplaced();
    void mountPointIsRefusedForWhatItIs();
    void busyInstallationIsRefused_data();
    void busyInstallationIsRefused();
    void locksNoJobHoldsAreTakenOver_data();
    void locksNoJobHoldsAreTakenOver();
    void unreadableReleaseFilesAreTheReleases_data();
    void unreadableReleaseFilesAreTheReleases();
    void oldLockOfALiveHolderIsKept();
    void craftedPackagesAndTargets_data();
    void craftedPackagesAndTargets();
    void treeRemovalNeverFollowsLinks_data();
    void treeRemovalNeverFollowsLinks();
    void treeRemovalWithstandsAFolderSwappedForALink();
    void backupDeeperThanThePathLimitIsRemoved();
    void recoveryCarriesTheUsersFiles();
    void abandonedWorkspacesAreCleared();
    void workspacesOfEndedJobsAreCleared();
    void installReadsThePackageOnce();

private:
    QString path(const QString& relative) const { return m_env->path(relative); }
    // The folder the install directories live in, and the install directory of most tests.
    QString area() const { return path(u"LocalAppData/Orvane Suite"_s); }
    // Every path here lies inside the test environment, so installs never reach the real user's
    // folders.
    QString installDir() const { return area() + u"/motion-editor"_s; }
    // A package of the tree at packages/<name>.zip and the motion editor product pointing at it.
    Product packagedProduct(const QString& name, const TreeSnapshot& tree, const QString& packageRoot = {});
    // Uses a fresh InstallJobContext for each call; the packages folder is where a relative
    // package name is looked up, as the "missing" failure row's expected message shows.
    OperationResult install(const Product& product);
    void expectNoLeftovers();

    // Rebuilt by init for every test function and data row, so each starts from empty folders;
    // cleanup drops it after the renamer hook is cleared.
    std::unique_ptr<EngineTestEnvironment> m_env;
};

void TestInstallTransaction::initTestCase()
{
    // Qt's test mode points the standard locations at test-only folders, so nothing a test does
    // lands in the real user's settings or data folders.
    QStandardPaths::setTestModeEnabled(true);
}

void TestInstallTransaction::init()
{
    m_env = std::make_unique<EngineTestEnvironment>();
    // A broken environment would make every later check meaningless, so the test stops here.
    QVERIFY(m_env->isValid());
    QVERIFY(QDir().mkpath(path(u"packages"_s)));
    failingRename = FailingRename::None;
    // Until a test sets failingRename, this renamer behaves like a plain rename, so every test
    // runs through the same hook.
    setDirectoryRenamer(&renameFailingOnRequest);
}

void TestInstallTransaction::cleanup()
{
    // Cleared before the environment is reset, so neither this hook nor the one
    // recordIsInTheNewTreeBeforeTheSwap installs stays active for the next test.
    setDirectoryRenamer(nullptr);
    m_env.reset();
}

Product TestInstallTransaction::packagedProduct(const QString& name, const TreeSnapshot& tree,
                                                const QString& packageRoot)
{
    const QString zip = path(u"packages/"_s + name + u".zip"_s);
    // qFatal ends the whole run: without the package no test could say anything meaningful.
    if (!makeZip(zip, tree))
        qFatal("could not make the test package");
    // The failure rows edit product.sha256 to provoke digest errors, and successful installs rely
    // on the digest testProduct supplies; name and installFolder are then overwritten for every
    // product.
    Product product = testProduct(u"motion-editor"_s, zip, kExecutable);
    product.name = u"Orvane Motion"_s;
    product.installFolder = u"Orvane Motion"_s;
    product.packageRoot = packageRoot;
    return product;
}

OperationResult TestInstallTransaction::install(const Product& product)
{
    InstallJobContext job;
    return runInstall(job, product, path(u"packages"_s), installDir());
}

void TestInstallTransaction::expectNoLeftovers()
{
    // Two checks: nothing beside the install directory (backups, staging, kept folders, lock), and
    // every job workspace under the workspace parent gone.
    QCOMPARE(leftoverSiblings(installDir()), QStringList());
    QCOMPARE(QDir(m_env->workspaceParent()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestInstallTransaction::firstInstallThenUpdate()
{
    const Product old = packagedProduct(u"old"_s, kOldTree);
    const OperationResult first = install(old);
    QVERIFY2(first.success, qPrintable(first.message));
    // The version in the message is the product's, not the package's VERSION.txt, which reads
    // 1.0.0 for this package; the update below sets 2.0.0 and the message follows it.
    QCOMPARE(first.message, u"Orvane Motion 1.2.3 is ready."_s);
    QCOMPARE(registeredProgId(u".ovmt"_s), u"OrvaneMotion.TitleGraphic"_s);

    Product update = packagedProduct(u"new"_s, kNewTree);
    update.version = u"2.0.0"_s;
    // Archives sit per product id under .orvane-archives beside the install folders; the update
    // must empty this product's folder and leave the encoder's.
    const QString archives = QFileInfo(installDir()).path() + u"/.orvane-archives/motion-editor"_s;
    QVERIFY(writeTree(archives, {{u"1.0.0/package.zip"_s, "archived"}}));
    const QString otherArchives = QFileInfo(installDir()).path() + u"/.orvane-archives/encoder"_s;
    QVERIFY(writeTree(otherArchives, {{u"kept.zip"_s, "kept"}}));

    const OperationResult second = install(update);
    QVERIFY2(second.success, qPrintable(second.message));
    QCOMPARE(second.message, u"Orvane Motion 2.0.0 is ready."_s);

    // The new tree replaced the old one whole; the record and the icons were added to it.
    TreeSnapshot installed = snapshotTree(installDir());
    // take() removes the record from the snapshot, so what remains can be compared with the
    // package tree alone.
    const QByteArray recordBytes = installed.take(u".orvane-install.json"_s);
    // keys() returns a copy, so removing icon entries inside the loop does not disturb the
    // iteration.
    for (const QString& name : installed.keys()) {
        if (name.startsWith(".orvane-file-icons/"_L1))
            installed.remove(name);
    }
    QCOMPARE(installed, kNewTree);

    const QJsonObject record = QJsonDocument::fromJson(recordBytes).object();
    // QJsonObject::keys() returns keys sorted, so this checks that exactly these six keys exist.
    QCOMPARE(record.keys(),
             (QStringList{u"files"_s, u"installedAt"_s, u"name"_s, u"product"_s, u"sha256"_s, u"version"_s}));
    // The package's files, each with its size and digest; the installer's own entries are not listed.
    QMap<QString, QString> files;
    // Every listed path must be a package file with its real size; the comparison of key lists
    // below then rules out extra entries such as the record or icons.
    for (const QJsonValue& file : record.value("files"_L1).toArray()) {
        const QString path = file["path"_L1].toString();
        QCOMPARE(file["size"_L1].toInteger(), kNewTree.value(path).size());
        files.insert(path, file["sha256"_L1].toString());
    }
    QCOMPARE(files.keys(), kNewTree.keys());
    // The digest is lowercase hex, as QByteArray::toHex produces.
    QCOMPARE(files.value(kExecutable),
             QString::fromLatin1(
                 QCryptographicHash::hash(kNewTree.value(kExecutable), QCryptographicHash::Sha256).toHex()));
    QCOMPARE(record.value("product"_L1).toString(), u"motion-editor"_s);
    QCOMPARE(record.value("name"_L1).toString(), u"Orvane Motion"_s);
    QCOMPARE(record.value("version"_L1).toString(), u"2.0.0"_s);
    QCOMPARE(record.value("sha256"_L1).toString(), update.sha256);
    const QString installedAt = record.value("installedAt"_L1).toString();
    // UTC with a trailing Z and whole seconds only; a fractional part or a numeric offset fails
    // the pattern.
    QVERIFY2(
        QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"_s).match(installedAt).hasMatch(),
        qPrintable(installedAt));
    // Two minutes of slack allows for a slow machine between writing the record and this check.
    QVERIFY(qAbs(QDateTime::fromString(installedAt, Qt::ISODate).secsTo(QDateTime::currentDateTimeUtc())) <
            120);

    QVERIFY(!QFileInfo::exists(archives));
    QVERIFY(QFileInfo::exists(otherArchives));
    expectNoLeftovers();
}

void TestInstallTransaction::packageRootBecomesTheInstallation()
{
    // README.txt sits outside the package root and must not be installed; only what lies below
    // orvane-motion becomes the installation.
    const TreeSnapshot package{
        {u"README.txt"_s, "outside the root"},
        {u"orvane-motion/bin/64bit/orvane-motion.dll"_s, "plugin"},
        {u"orvane-motion/VERSION.txt"_s, "1.2.3\n"},
    };
    Product plugin = packagedProduct(u"plugin"_s, package, u"orvane-motion"_s);
    plugin.id = u"motion-obs"_s;
    plugin.kind = u"obs-plugin"_s;
    // The executable path is relative to the package root, not to the archive's top.
    plugin.executable = u"bin/64bit/orvane-motion.dll"_s;
    // A target outside the usual install area shows the package root works for any destination
    // folder.
    const QString target = path(u"ProgramData/obs-studio/plugins/orvane-motion"_s);

    InstallJobContext job;
    const OperationResult result = runInstall(job, plugin, path(u"packages"_s), target);
    QVERIFY2(result.success, qPrintable(result.message));

    TreeSnapshot installed = snapshotTree(target);
    // remove() returns the number of entries removed, so this fails when no record was written.
    QVERIFY(installed.remove(u".orvane-install.json"_s));
    QCOMPARE(installed,
             (TreeSnapshot{{u"bin/64bit/orvane-motion.dll"_s, "plugin"}, {u"VERSION.txt"_s, "1.2.3\n"}}));
    QCOMPARE(leftoverSiblings(target), QStringList());
    // The plug-in gets no document types and no icons.
    QVERIFY(!QFileInfo::exists(target + u"/.orvane-file-icons"_s));
}

void TestInstallTransaction::failuresLeaveThePreviousInstallation_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("messagePattern");

    // Both digests are printed as 64 hex characters each.
    QTest::newRow("digest mismatch")
        << u"digest"_s << u"^SHA-256 verification failed \\(expected [0-9a-f]{64}, got [0-9a-f]{64}\\)\\.$"_s;
    QTest::newRow("no catalog digest") << u"no digest"_s << u"^A valid SHA-256 value is required\\.$"_s;
    QTest::newRow("corrupt zip") << u"corrupt"_s << u"^Could not extract package: "_s;
    QTest::newRow("entry damaged in a package of the right digest")
        << u"damaged"_s
        << u"^Could not extract package: the data of the entry \"Orvane Motion\\.exe\" is damaged\\.$"_s;
    QTest::newRow("executable missing")
        << u"incomplete"_s << u"^Package is incomplete; missing Orvane Motion\\.exe$"_s;
    QTest::newRow("executable is a folder")
        << u"folder"_s << u"^Package is incomplete; missing Orvane Motion\\.exe$"_s;
    // The package name is relative, so the message names the packages folder it looked in.
    QTest::newRow("package missing")
        << u"missing"_s
        << u"^Package not found locally and no download URL is configured\\. Looked for: .*/packages/gone\\.zip$"_s;
}

void TestInstallTransaction::failuresLeaveThePreviousInstallation()
{
    QFETCH(QString, fault);
    QFETCH(QString, messagePattern);

    QVERIFY(writeTree(installDir(), kOldTree));
    Product product = packagedProduct(u"new"_s, kNewTree);
    if (fault == "digest"_L1) {
        // A well-formed digest of the right length that cannot match, so the failure is a mismatch
        // rather than an invalid value.
        product.sha256 = QString(64, u'a');
    } else if (fault == "no digest"_L1) {
        product.sha256.clear();
    } else if (fault == "corrupt"_L1) {
        QFile zip(product.package);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        // The bytes start with the zip local header signature but hold no valid archive.
        zip.write("PK\x03\x04 this is not really a zip archive");
        zip.close();
        // Rebuilt so the product's digest matches the corrupted file; the failure then has to come
        // from extraction, not from the digest check.
        product = testProduct(product.id, product.package, kExecutable);
    } else if (fault == "damaged"_L1) {
        // The first entry's first byte of data, behind its local header, name and extra field.
        product = packagedProduct(u"damaged"_s, {{kExecutable, "new executable"}});
        QFile zip(product.package);
        QVERIFY(zip.open(QIODevice::ReadWrite));
        QByteArray bytes = zip.readAll();
        // Local header fields are little-endian: the name length is read from bytes 26 and 27 and
        // the extra field length from 28 and 29, after the 30-byte fixed header. With the 17-byte
        // executable name and no extra field the data starts at 47.
        const int data =
            30 + quint8(bytes[26]) + 256 * quint8(bytes[27]) + quint8(bytes[28]) + 256 * quint8(bytes[29]);
        // Every bit of one data byte is flipped, so the archive's structure stays readable while
        // the entry's content no longer matches what the archive records for it.
        bytes[data] = char(bytes.at(data) ^ 0xff);
        QVERIFY(zip.seek(0));
        QCOMPARE(zip.write(bytes), bytes.size());
        zip.close();
        // As with the corrupt row, the digest is recomputed so the package passes it and
        // extraction meets the damaged entry.
        product = testProduct(product.id, product.package, kExecutable);
    } else if (fault == "incomplete"_L1) {
        product = packagedProduct(u"incomplete"_s, {{u"Other.exe"_s, "x"}});
    } else if (fault == "folder"_L1) {
        // A folder with the executable's name does not count as the executable.
        product = packagedProduct(u"folder"_s, {{u"Orvane Motion.exe/inside.txt"_s, "x"}});
    } else if (fault == "missing"_L1) {
        product.package = u"gone.zip"_s;
    }

    const OperationResult result = install(product);
    QVERIFY(!result.success);
    QVERIFY2(QRegularExpression(messagePattern).match(result.message).hasMatch(), qPrintable(result.message));
    // Whatever the fault, the previous installation is byte for byte what it was.
    QCOMPARE(snapshotTree(installDir()), kOldTree);
    expectNoLeftovers();
}

void TestInstallTransaction::failedRenames_data()
{
    QTest::addColumn<FailingRename>("failing");
    QTest::addColumn<bool>("hadPrevious");
    QTest::addColumn<QString>("message");

    const QString locked =
        u"Could not replace the existing installation. Close Orvane Motion and OBS Studio, then "
        u"try again."_s;
    const QString restored = u"Could not activate the new installation. The previous version was restored."_s;
    QTest::newRow("old tree held open") << FailingRename::OldTreeAside << true << locked;
    // The old tree went aside, the new one failed to move in, and the old one was moved back.
    QTest::newRow("new tree not moved in") << FailingRename::NewTreeIn << true << restored;
    // With no earlier installation nothing is restored, so the message drops its second sentence
    // and the target must not exist.
    QTest::newRow("new tree not moved in, first install")
        << FailingRename::NewTreeIn << false << u"Could not activate the new installation."_s;
}

void TestInstallTransaction::failedRenames()
{
    QFETCH(FailingRename, failing);
    QFETCH(bool, hadPrevious);
    QFETCH(QString, message);

    // The install folder's name in the message is the last path component.
    const QString target = path(u"LocalAppData/Orvane Suite/Orvane Motion"_s);
    if (hadPrevious)
        QVERIFY(writeTree(target, kOldTree));
    // Set only after the old tree is written, so only the install's own renames consult it.
    failingRename = failing;

    InstallJobContext job;
    const OperationResult result =
        runInstall(job, packagedProduct(u"new"_s, kNewTree), path(u"packages"_s), target);
    QVERIFY(!result.success);
    QCOMPARE(result.message, message);
    if (hadPrevious)
        QCOMPARE(snapshotTree(target), kOldTree);
    else
        QVERIFY(!QFileInfo::exists(target));
    // Neither row may leave a backup or staging folder behind.
    QCOMPARE(leftoverSiblings(target), QStringList());
}

void TestInstallTransaction::failedRegistrationKeepsTheInstallation()
{
    // The user hive sits beneath a file, so no registry write can succeed.
    QFile blocker(path(u"blocker"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The registry location is set below a plain file, so creating it fails on any file system.
    qputenv("ORVANE_REGISTRY_DIR", QFile::encodeName(path(u"blocker/registry"_s)));

    const OperationResult result = install(packagedProduct(u"new"_s, kNewTree));
    QVERIFY(!result.success);
    // The install counts as failed, yet the checks below show the new tree and its record stay in
    // place rather than being rolled back.
    QVERIFY2(result.message.startsWith(
                 "Orvane Motion was installed, but its file types could not be registered: "_L1),
             qPrintable(result.message));
    QCOMPARE(snapshotTree(installDir()).value(kExecutable), kNewTree.value(kExecutable));
    QVERIFY(QFileInfo(installDir() + u"/.orvane-install.json"_s).isFile());
}

void TestInstallTransaction::interruptedSwapIsRepaired_data()
{
    QTest::addColumn<bool>("installationPresent");
    QTest::addColumn<QStringList>("backups"); // "complete", "older" or "partial", oldest first
    QTest::addColumn<QString>("expected");    // the tree in place afterwards: "old", "current" or "none"
    QTest::addColumn<int>("backupsLeft");
    QTest::addColumn<QString>("folder"); // the install folder's name

    const QString folder = u"motion-editor"_s;
    // A backup but no installation: the old tree comes back and the backup is used up.
    QTest::newRow("killed between the renames")
        << false << QStringList{u"complete"_s} << u"old"_s << 0 << folder;
    // Two backups, the later written last; the later one is restored and the older one removed.
    QTest::newRow("newest complete backup wins")
        << false << QStringList{u"older"_s, u"complete"_s} << u"old"_s << 0 << folder;
    // The later backup holds only an empty plugins folder and no executable, so the earlier
    // complete one is restored and the partial one removed as well.
    QTest::newRow("partly removed backup is not restored")
        << false << QStringList{u"complete"_s, u"partial"_s} << u"old"_s << 0 << folder;
    // With no complete backup nothing is restored, and the partial backup is the one sibling left.
    QTest::newRow("only a partly removed backup")
        << false << QStringList{u"partial"_s} << u"none"_s << 1 << folder;
    // The installation is present, so the partial backup is finished off and the current tree
    // stays.
    QTest::newRow("killed while removing the backup")
        << true << QStringList{u"partial"_s} << u"current"_s << 0 << folder;
    // Only the half-extracted staging folder is left, and it goes.
    QTest::newRow("only staging left") << true << QStringList{} << u"current"_s << 0 << folder;
    // Brackets, which a file-name pattern would read as a set of characters.
    QTest::newRow("folder name with brackets")
        << false << QStringList{u"complete"_s} << u"old"_s << 0 << u"Orvane Motion [beta]"_s;
}

void TestInstallTransaction::interruptedSwapIsRepaired()
{
    QFETCH(bool, installationPresent);
    QFETCH(QStringList, backups);
    QFETCH(QString, expected);
    QFETCH(int, backupsLeft);
    QFETCH(QString, folder);

    // The install folder is a sibling of installDir named after the row, so the bracket row
    // exercises the same repair on an unusual name.
    const QString target = QFileInfo(installDir()).dir().filePath(folder);
    const TreeSnapshot current{{kExecutable, "current"}, {u"VERSION.txt"_s, "1.1.0\n"}};
    const QHash<QString, TreeSnapshot> backupTrees{
        {u"complete"_s, kOldTree},
        {u"older"_s, {{kExecutable, "older"}}},
        {u"partial"_s, {{u"plugins/"_s, {}}}},
    };
    if (installationPresent)
        QVERIFY(writeTree(target, current));
    for (const QString& kind : std::as_const(backups)) {
        const QString backup =
            target + u".orvane-backup-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(writeTree(backup, backupTrees.value(kind)));
        // Twenty milliseconds between backups gives each a distinct change time, which the
        // "newest" rows depend on.
        QTest::qWait(20); // distinct change times
    }
    // A staging folder exists in every row; leftovers below are counted as backups only, so it
    // must always be removed.
    const QString staging =
        target + u".orvane-staging-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(writeTree(staging, {{u"half-extracted.bin"_s, "x"}}));

    // The repair runs first even for an install that then fails.
    Product broken = packagedProduct(u"new"_s, kNewTree);
    // All-zero digest makes the install fail after the repair, so what the test sees is the
    // repair's result alone.
    broken.sha256 = QString(64, u'0');
    InstallJobContext job;
    QVERIFY(!runInstall(job, broken, path(u"packages"_s), target).success);

    if (expected == "none"_L1)
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(snapshotTree(target), expected == "old"_L1 ? kOldTree : current);
    const QStringList left = leftoverSiblings(target);
    // The count and the filter together show every leftover is a backup and no staging folder
    // survived.
    QCOMPARE(left.size(), backupsLeft);
    QCOMPARE(left.filter(u".orvane-backup-"_s).size(), backupsLeft);
}

void TestInstallTransaction::uninstallRefusals_data()
{
    QTest::addColumn<bool>("shortPath");
    QTest::addColumn<QByteArray>("record"); // empty: no record
    QTest::addColumn<bool>("withExecutable");

    // Even a genuine record and executable cannot make an 11-character path removable.
    QTest::newRow("path under 12 characters") << true << QByteArray(R"({"product":"motion-editor"})") << true;
    QTest::newRow("record of another product") << false << QByteArray(R"({"product":"encoder"})") << true;
    // An older product whose id merely begins with this one's.
    QTest::newRow("record of a longer id")
        << false << QByteArray(R"({"product":"motion-editor-old"})") << true;
    QTest::newRow("record differing in case")
        << false << QByteArray(R"({"product":"Motion-Editor"})") << true;
    QTest::newRow("record without product") << false << QByteArray(R"({"name":"Orvane Motion"})") << true;
    QTest::newRow("record not JSON") << false << QByteArray("{not json") << true;
    // The data file alone identifies nothing, so the refusal holds without record or executable.
    QTest::newRow("neither record nor executable") << false << QByteArray() << false;
}

void TestInstallTransaction::uninstallRefusals()
{
    QFETCH(bool, shortPath);
    QFETCH(QByteArray, record);
    QFETCH(bool, withExecutable);

    // Directly below the root: "/tmp" and six characters make 11.
    std::unique_ptr<QTemporaryDir> shortDir;
    QString target = installDir();
    if (shortPath) {
        // The six X characters are replaced, giving "/tmp/" plus six characters; the unique_ptr
        // removes the folder when the test ends.
        shortDir = std::make_unique<QTemporaryDir>(u"/tmp/XXXXXX"_s);
        QVERIFY(shortDir->isValid());
        target = shortDir->path();
        QCOMPARE(target.size(), 11);
    }
    // data/file.txt is present in every row and must survive the refusal like everything else.
    TreeSnapshot tree{{u"data/file.txt"_s, "data"}};
    if (!record.isEmpty())
        tree.insert(u".orvane-install.json"_s, record);
    if (withExecutable)
        tree.insert(kExecutable, "exe");
    QVERIFY(writeTree(target, tree));
    const TreeSnapshot before = snapshotTree(target);

    Product product = packagedProduct(u"new"_s, kNewTree);
    InstallJobContext job;
    const OperationResult result = runUninstall(job, product, target);
    QVERIFY(!result.success);
    QCOMPARE(result.message, u"Uninstall refused because the installation could not be safely identified."_s);
    // A refusal touches nothing: the snapshot after equals the one before.
    QCOMPARE(snapshotTree(target), before);
}

void TestInstallTransaction::rootsAndShortPathsAreNeverRemovable_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("removable");

    // The last four rows name the root in different spellings, some longer than 12 characters:
    // "/tmp/abcdefghij/../.." has 21 characters yet resolves to "/", so the rule has to resolve
    // the path before judging its length.
    QTest::newRow("root") << u"/"_s << false;
    QTest::newRow("root spelled with dots") << u"/tmp/../"_s << false;
    // Exactly 11 characters is refused and 12 allowed in the next row, which puts the boundary at
    // 12.
    QTest::newRow("11 characters") << u"/tmp/abcdef"_s << false;
    QTest::newRow("12 characters") << u"/tmp/abcdefg"_s << true;
    QTest::newRow("root climbed above") << u"/../../../../.."_s << false;
    QTest::newRow("root reached from here") << u"../../../../../../../../../../../../../../../.."_s << false;
    QTest::newRow("root climbed from a folder") << u"/tmp/abcdefghij/../.."_s << false;
}

// Checked on the path rule alone: a faulty rule must never be tried on a real root.
void TestInstallTransaction::rootsAndShortPathsAreNeverRemovable()
{
    QFETCH(QString, directory);
    QFETCH(bool, removable);
    QCOMPARE(isRemovableInstallPath(directory), removable);
}

void TestInstallTransaction::uninstallRemovesTheInstallation_data()
{
    // Only the record column varies; each row starts from a fresh successful install.
    QTest::addColumn<QByteArray>("record"); // replaces the install's record; "-": none, empty: kept
    QTest::newRow("installed here") << QByteArray();
    QTest::newRow("only the executable") << QByteArray("-");
    // Earlier versions recorded no file list: everything in the folder goes, as it always did.
    QTest::newRow("record without a file list") << QByteArray(R"({"product":"motion-editor"})");
}

void TestInstallTransaction::uninstallRemovesTheInstallation()
{
    QFETCH(QByteArray, record);

    const Product product = packagedProduct(u"new"_s, kNewTree);
    const OperationResult installed = install(product);
    QVERIFY2(installed.success, qPrintable(installed.message));
    // With the record removed, only the executable identifies the installation.
    if (record == "-")
        QVERIFY(QFile::remove(installDir() + u"/.orvane-install.json"_s));
    else if (!record.isEmpty())
        QVERIFY(writeTree(installDir(), {{u".orvane-install.json"_s, record}, {u"added/notes.txt"_s, "x"}}));
    const QString archives = QFileInfo(installDir()).path() + u"/.orvane-archives/motion-editor"_s;
    QVERIFY(writeTree(archives, {{u"old.zip"_s, "archived"}}));
    // The file type must be registered before the uninstall, so the empty result at the end proves
    // it was removed.
    QVERIFY(!registeredProgId(u".ovmt"_s).isEmpty());

    InstallJobContext job;
    const OperationResult result = runUninstall(job, product, installDir());
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(result.message, u"Orvane Motion was uninstalled."_s);
    QVERIFY(!QFileInfo::exists(installDir()));
    QVERIFY(!QFileInfo::exists(archives));
    // Only the install folder goes; its parent stays even though it may be left empty.
    QVERIFY(QFileInfo(QFileInfo(installDir()).path()).isDir()); // the parent folder stays
    QCOMPARE(registeredProgId(u".ovmt"_s), QString());
}

void TestInstallTransaction::uninstallOfALinkRemovesOnlyTheLink_data()
{
    QTest::addColumn<QString>("spelling");
    // The rows differ only in how the path to the link is spelled, and every spelling must be
    // treated as the link itself.
    QTest::newRow("plain") << QString();
    // A catalog installFolder "motion-editor/" leads here.
    QTest::newRow("trailing slash") << u"/"_s;
    QTest::newRow("trailing dot") << u"/."_s;
}

void TestInstallTransaction::uninstallOfALinkRemovesOnlyTheLink()
{
    QFETCH(QString, spelling);
    // The real installation the link points to, including a user file; all three entries must be
    // unchanged afterwards.
    const TreeSnapshot installation{{kExecutable, "exe"},
                                    {u".orvane-install.json"_s, R"({"product":"motion-editor"})"},
                                    {u"notes.txt"_s, "mine"}};
    QVERIFY(writeTree(area() + u"/real"_s, installation));
    // The "@" suffix makes a link named motion-editor pointing at the relative target "real".
    QVERIFY(writeTree(area(), {{u"motion-editor@"_s, "real"}}));

    InstallJobContext job;
    const OperationResult result =
        runUninstall(job, packagedProduct(u"new"_s, kNewTree), installDir() + spelling);
    QVERIFY2(result.success, qPrintable(result.message));
    QVERIFY2(QRegularExpression(u"^Removed the link .*motion-editor\\. Orvane Motion stays installed in "
                                u".*real, where it pointed\\.$"_s)
                 .match(result.message)
                 .hasMatch(),
             qPrintable(result.message));
    // The link itself is gone.
    QVERIFY(!QFileInfo(installDir()).isSymLink());
    QCOMPARE(snapshotTree(area() + u"/real"_s), installation);
}

// Rows for a test that runs once as an install and once as an uninstall.
static void addInstallAndUninstallRows()
{
    // The two rows share one body, which reads this column to choose between runInstall and
    // runUninstall.
    QTest::addColumn<bool>("uninstall");
    QTest::newRow("install") << false;
    QTest::newRow("uninstall") << true;
}

void TestInstallTransaction::archiveFolderIsNeverReachedThroughALink_data()
{
    addInstallAndUninstallRows();
}

// ".orvane-archives" made a link to a folder elsewhere: what lies there under the product's id
// is not ours.
void TestInstallTransaction::archiveFolderIsNeverReachedThroughALink()
{
    QFETCH(bool, uninstall);
    const Product product = packagedProduct(u"new"_s, kNewTree);
    // The victim folder holds a subfolder named after the product id, which is what the archive
    // cleanup would look for.
    const TreeSnapshot victim{{u"motion-editor/keep.txt"_s, "mine"},
                              {u"motion-editor/sub/deep.txt"_s, "mine"}};
    QVERIFY(writeTree(path(u"victim"_s), victim));
    // The uninstall row first needs an installation; the link is made afterwards so both rows run
    // with it in place.
    if (uninstall)
        QVERIFY(install(product).success);
    QVERIFY(writeTree(area(), {{u".orvane-archives@"_s, path(u"victim"_s).toUtf8()}}));

    InstallJobContext job;
    const OperationResult result = uninstall ? runUninstall(job, product, installDir()) : install(product);
    QVERIFY2(result.success, qPrintable(result.message));
    // Each operation succeeds, yet nothing under the linked folder is removed.
    QCOMPARE(snapshotTree(path(u"victim"_s)), victim);
}

// Files the user put into the installation: at its top, in a folder of the package, in a folder
// of their own, and a package file they changed.
void TestInstallTransaction::userFilesOutliveRepairAndUninstall()
{
    const Product product = packagedProduct(u"new"_s, kNewTree);
    QVERIFY(install(product).success);
    const TreeSnapshot mine{{u"notes.txt"_s, "top"},
                            {u"plugins/my.preset"_s, "in a package folder"},
                            {u"mine/sub/list.txt"_s, "own folder"}};
    // Three user files: one at the top, one inside a folder the package ships, and one in a folder
    // of the user's own.
    QVERIFY(writeTree(installDir(), mine));

    // A repair brings the package back and carries the user's files into the new tree.
    const OperationResult repaired = install(product);
    QVERIFY2(repaired.success, qPrintable(repaired.message));
    TreeSnapshot expected = kNewTree;
    // insert(TreeSnapshot) merges, so the expectation is the package plus every user file.
    expected.insert(mine);
    TreeSnapshot installed = snapshotTree(installDir());
    // Installer-owned names (record, icons) start with ".orvane-" and are left out of the
    // comparison.
    installed.removeIf([](const auto& entry) { return entry.key().startsWith(".orvane-"_L1); });
    QCOMPARE(installed, expected);
    expectNoLeftovers();

    // A package file edited after the repair, so it no longer matches the recorded digest.
    QVERIFY(writeTree(installDir(), {{u"VERSION.txt"_s, "edited"}}));
    InstallJobContext job;
    const OperationResult result = runUninstall(job, product, installDir());
    QVERIFY2(result.success, qPrintable(result.message));
    // Four kept files: notes.txt, plugins/my.preset, mine/sub/list.txt and the edited VERSION.txt.
    QCOMPARE(result.message, u"Orvane Motion was uninstalled. 4 files you added were kept in %1."_s.arg(
                                 QDir::toNativeSeparators(installDir())));
    TreeSnapshot left = snapshotTree(installDir());
    // The record stays among the kept files, while installedVersion below reports no installation.
    QVERIFY(left.remove(u".orvane-install.json"_s));
    expected = mine;
    expected.insert(u"VERSION.txt"_s, "edited");
    QCOMPARE(left, expected);
    QCOMPARE(installedVersion(product, installDir()), QString());

    // The folder the user's files kept is taken over by the next install.
    const OperationResult again = install(product);
    QVERIFY2(again.success, qPrintable(again.message));
    QCOMPARE(snapshotTree(installDir()).value(u"notes.txt"_s), "top");
}

// A file of the user's (added, or a package file they changed) whose name the new release also
// holds, as a file or a folder, or whose folder the new release holds as a file: the update keeps
// it aside beside the installation and says where.
void TestInstallTransaction::userFilesTheNewTreeCannotTakeAreKeptAside_data()
{
    QTest::addColumn<TreeSnapshot>("mine");
    QTest::addColumn<TreeSnapshot>("shipped");
    // The user's file and the release's file share the name notes.txt.
    QTest::newRow("a file where the release ships a file")
        << TreeSnapshot{{u"notes.txt"_s, "mine"}} << TreeSnapshot{{u"notes.txt"_s, "shipped"}};
    QTest::newRow("a file where the release ships a folder")
        << TreeSnapshot{{u"notes.txt"_s, "mine"}} << TreeSnapshot{{u"notes.txt/readme"_s, "shipped"}};
    // The user's folder mine, with a file nested two levels down, meets a release file named mine.
    QTest::newRow("a folder where the release ships a file")
        << TreeSnapshot{{u"mine/list.txt"_s, "mine"}, {u"mine/sub/deep.txt"_s, "deep"}}
        << TreeSnapshot{{u"mine"_s, "shipped"}};
    // Edited package files of the old release: the new release ships both names again, so neither
    // edit may survive in place.
    QTest::newRow("a package file the user edited")
        << TreeSnapshot{{u"VERSION.txt"_s, "edited"}, {u"plugins/old.dll"_s, "patched"}} << TreeSnapshot{};
}

void TestInstallTransaction::userFilesTheNewTreeCannotTakeAreKeptAside()
{
    QFETCH(TreeSnapshot, mine);
    QFETCH(TreeSnapshot, shipped);
    QVERIFY(install(packagedProduct(u"old"_s, kOldTree)).success);
    QVERIFY(writeTree(installDir(), mine));

    // release adds the row's shipped entries to kNewTree; the next line makes sure the patched old
    // plugin collides.
    TreeSnapshot release = kNewTree;
    release.insert(shipped);
    // The edited package file of the old release is one the new release ships too.
    release.insert(u"plugins/old.dll"_s, "new plugin");
    Product update = packagedProduct(u"new"_s, release);
    update.version = u"2.0.0"_s;
    const OperationResult result = install(update);
    QVERIFY2(result.success, qPrintable(result.message));

    // Kept files go into a folder beside the installation, with one subfolder per update.
    const QString keptRoot = installDir() + u".orvane-kept"_s;
    const QStringList stamps = QDir(keptRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(stamps.size(), 1);
    const QString kept = keptRoot + u'/' + stamps.first();
    QCOMPARE(
        result.message,
        u"Orvane Motion 2.0.0 is ready. Files you added or changed that the new release replaces were kept "
        u"in %1."_s.arg(QDir::toNativeSeparators(kept)));
    // Everything the user added or changed is kept, with its own relative paths and content.
    QCOMPARE(snapshotTree(kept), mine);
    TreeSnapshot installed = snapshotTree(installDir());
    installed.removeIf([](const auto& entry) { return entry.key().startsWith(".orvane-"_L1); });
    QCOMPARE(installed, release);
    // The kept folder is the only sibling; no backup or staging survives the update.
    QCOMPARE(leftoverSiblings(installDir()), QStringList{u"motion-editor.orvane-kept"_s});

    // A second update keeps its own folder and leaves the first one as it is.
    QVERIFY(writeTree(installDir(), {{u"VERSION.txt"_s, "edited again"}}));
    const OperationResult again = install(update);
    QVERIFY2(again.success, qPrintable(again.message));
    QCOMPARE(QDir(keptRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    QCOMPARE(snapshotTree(kept), mine);
}

// The record an uninstall rewrites for the files it keeps may have been made a link: the file it
// points to stays as it was.
void TestInstallTransaction::keptRecordIsNotWrittenThroughALink()
{
    const Product product = packagedProduct(u"new"_s, kNewTree);
    QVERIFY(install(product).success);
    QVERIFY(writeTree(installDir(), {{u"notes.txt"_s, "mine"}}));
    const QString record = installDir() + u"/.orvane-install.json"_s;
    const QString elsewhere = path(u"elsewhere.json"_s);
    // The record is moved away and replaced by a link to it, so rewriting the record would write
    // through to elsewhere.json.
    QVERIFY(QFile::rename(record, elsewhere));
    QVERIFY(QFile::link(elsewhere, record));
    const auto contentOf = [](const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    const QByteArray before = contentOf(elsewhere);
    // A non-empty record is needed, or the comparison after the uninstall would prove nothing.
    QVERIFY(!before.isEmpty());

    InstallJobContext job;
    const OperationResult result = runUninstall(job, product, installDir());
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(contentOf(elsewhere), before);
    // After the uninstall the record path is no longer a link.
    QVERIFY(!QFileInfo(record).isSymLink());
    QCOMPARE(snapshotTree(installDir()).value(u"notes.txt"_s), "mine");
}

void TestInstallTransaction::failedUninstallLeavesARecognisedInstallation_data()
{
    QTest::addColumn<bool>("withFileList");
    QTest::newRow("record with a file list") << true;
    QTest::newRow("record of an earlier version") << false;
}

// A folder of the installation on a read-only mount stops the uninstall part way.
void TestInstallTransaction::failedUninstallLeavesARecognisedInstallation()
{
    QFETCH(bool, withFileList);
    const Product product = packagedProduct(u"new"_s, kNewTree);
    QVERIFY(install(product).success);
    // A record without a file list exercises the path where the whole folder is removed.
    if (!withFileList)
        QVERIFY(writeTree(installDir(), {{u".orvane-install.json"_s, R"({"product":"motion-editor"})"}}));
    const QString plugins = installDir() + u"/plugins"_s;
    // A bind mount of the folder onto itself lets the next call remount just that folder
    // read-only; without the privilege to mount the test skips.
    if (!mount({u"--bind"_s, plugins, plugins}))
        QSKIP("This system does not let the test mount");
    // Unmounts even when a check fails and returns early; after the explicit unmount below, the
    // guard's second umount simply fails.
    const auto unmountPlugins = qScopeGuard([&plugins] { unmount(plugins); });
    QVERIFY(mount({u"-o"_s, u"remount,bind,ro"_s, plugins}));

    InstallJobContext job;
    const OperationResult failed = runUninstall(job, product, installDir());
    QVERIFY(!failed.success);
    // The file that stayed and the system's reason, not a guess that something holds it.
    const QRegularExpression said(u"^Could not remove "_s + QRegularExpression::escape(plugins) +
                                  u"/[^ ]+ while uninstalling Orvane Motion: Read-only file system\\.$"_s);
    QVERIFY2(said.match(failed.message).hasMatch(), qPrintable(failed.message));
    // Stopping part way leaves enough behind that the folder is still recognised as this product's
    // installation, so the uninstall can be run again.
    QVERIFY(isOwnInstallation(product, installDir()));

    unmount(plugins);
    // The same job context is reused for the retry, which must now finish and remove the folder.
    const OperationResult finished = runUninstall(job, product, installDir());
    QVERIFY2(finished.success, qPrintable(finished.message));
    QVERIFY(!QFileInfo::exists(installDir()));
}

// An immutable file resists even the administrator; nothing holds it open, so nothing is to close.
void TestInstallTransaction::uninstallNamesTheFileItCannotRemove()
{
    const Product product = packagedProduct(u"new"_s, kNewTree);
    QVERIFY(install(product).success);
    const QString stuck = installDir() + u"/VERSION.txt"_s;
    const auto chattr = [&stuck](const char* flag) {
        // QProcess::execute returns the exit code, so 0 means chattr succeeded.
        return QProcess::execute(u"chattr"_s, {QString::fromLatin1(flag), stuck}) == 0;
    };
    if (!chattr("+i"))
        QSKIP("This file system does not let the test make a file immutable");
    // Clears the immutable flag on every exit path, so the environment can delete the file
    // afterwards.
    const auto release = qScopeGuard([&chattr] { chattr("-i"); });

    InstallJobContext job;
    const OperationResult failed = runUninstall(job, product, installDir());
    QVERIFY(!failed.success);
    // The reason is the system's own text for the refused removal, and the path is shown with
    // native separators.
    QCOMPARE(failed.message,
             u"Could not remove %1 while uninstalling Orvane Motion: Operation not permitted."_s.arg(
                 QDir::toNativeSeparators(stuck)));
    QVERIFY(isOwnInstallation(product, installDir()));
}

void TestInstallTransaction::recordIsInTheNewTreeBeforeTheSwap()
{
    // Replaces the hook init installed; cleanup removes it again.
    setDirectoryRenamer(&renameNotingTheRecord);
    recordWasStaged = false;
    const OperationResult result = install(packagedProduct(u"new"_s, kNewTree));
    QVERIFY2(result.success, qPrintable(result.message));
    QVERIFY(recordWasStaged);
}

void TestInstallTransaction::reservedNamesInThePackageAreReplaced_data()
{
    QTest::addColumn<TreeSnapshot>("extra");
    // A folder where the record goes, a file where the icon folder goes, and a record of another
    // product: each row must end with the installer's own entries.
    QTest::newRow("record as a folder") << TreeSnapshot{{u".orvane-install.json/x"_s, "x"}};
    QTest::newRow("icon folder as a file") << TreeSnapshot{{u".orvane-file-icons"_s, "x"}};
    QTest::newRow("record as a file") << TreeSnapshot{{u".orvane-install.json"_s, R"({"product":"other"})"}};
}

void TestInstallTransaction::reservedNamesInThePackageAreReplaced()
{
    QFETCH(TreeSnapshot, extra);
    TreeSnapshot package = kNewTree;
    package.insert(extra);
    const Product product = packagedProduct(u"reserved"_s, package);
    const OperationResult result = install(product);
    QVERIFY2(result.success, qPrintable(result.message));
    // The installer's record replaces the package's, so the installation is recognised as this
    // product's and carries this package's digest.
    QVERIFY(isOwnInstallation(product, installDir()));
    QCOMPARE(installedPackageSha256(installDir()), product.sha256);
    // The icon folder is a real folder holding the project icon, even where the package shipped a
    // plain file under that name.
    QVERIFY(QFileInfo(installDir() + u"/.orvane-file-icons/orvane-motion-project.ico"_s).isFile());
}

void TestInstallTransaction::mountPointIsRefusedForWhatItIs()
{
    // The mount point must exist before tmpfs can be mounted onto it.
    QVERIFY(QDir().mkpath(installDir()));
    if (!mount({u"-t"_s, u"tmpfs"_s, u"none"_s, installDir()}))
        QSKIP("This system does not let the test mount");
    // Captures this so the guard computes the path when it runs, unmounting on every exit.
    const auto unmountTarget = qScopeGuard([this] { unmount(installDir()); });

    const OperationResult result = install(packagedProduct(u"new"_s, kNewTree));
    QVERIFY(!result.success);
    QVERIFY2(
        QRegularExpression(u"^Cannot install into .*motion-editor because it is a mount point\\. Install "
                           u"into a folder inside it or choose another folder\\.$"_s)
            .match(result.message)
            .hasMatch(),
        qPrintable(result.message));
    expectNoLeftovers();
}

void TestInstallTransaction::busyInstallationIsRefused_data()
{
    addInstallAndUninstallRows();
}

// The lock of a job running elsewhere; two installers are tried in tst_installfaults.
void TestInstallTransaction::busyInstallationIsRefused()
{
    QFETCH(bool, uninstall);
    const Product product = packagedProduct(u"new"_s, kNewTree);
    QVERIFY(install(product).success);
    const TreeSnapshot before = snapshotTree(installDir());

    // The lock is held by this very process, so the expected message names this process's id and
    // the lock file beside the install folder.
    InstallationLock busy(installDir());
    QVERIFY(busy.acquire());
    InstallJobContext job;
    const OperationResult result = uninstall ? runUninstall(job, product, installDir()) : install(product);
    QVERIFY(!result.success);
    QCOMPARE(
        result.message,
        u"Another installation of Orvane Motion is in progress: process %1 holds the lock file %2."_s.arg(
            QString::number(QCoreApplication::applicationPid()),
            QDir::toNativeSeparators(installDir() + u".orvane-lock"_s)));
    // A refused job leaves the installation exactly as it was.
    QCOMPARE(snapshotTree(installDir()), before);
}

void TestInstallTransaction::locksNoJobHoldsAreTakenOver_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("ageMinutes");
    QTest::addColumn<bool>("takenOver");
    // An hour-old empty lock counts as abandoned.
    QTest::newRow("empty, left by a power loss") << u"empty"_s << 60 << true;
    // Thirty days is 43,200 minutes.
    QTest::newRow("garbage") << u"garbage"_s << 60 * 24 * 30 << true;
    // Folders and links are taken over at once; the age column is not applied to them.
    QTest::newRow("a folder") << u"folder"_s << 0 << true;
    QTest::newRow("a dangling link") << u"dangling"_s << 0 << true;
    QTest::newRow("a link to a file") << u"link"_s << 0 << true;
    // Being written by a job that has just made it.
    QTest::newRow("empty, just made") << u"empty"_s << 0 << false;
}

// Lock files that no running job holds: what a power loss or another program left. The job takes
// them over, only the name is replaced, and a lock whose holder cannot be read yet is named.
void TestInstallTransaction::locksNoJobHoldsAreTakenOver()
{
    QFETCH(QString, kind);
    QFETCH(int, ageMinutes);
    QFETCH(bool, takenOver);
    const QString lockFile = installDir() + u".orvane-lock"_s;
    const QString elsewhere = path(u"elsewhere.txt"_s);
    QVERIFY(writeTree(path(QString()), {{u"elsewhere.txt"_s, "kept"}}));
    QVERIFY(QDir().mkpath(area()));
    if (kind == "folder"_L1) {
        QVERIFY(writeTree(lockFile, {{u"inside.txt"_s, "x"}}));
    } else if (kind == "dangling"_L1) {
        QVERIFY(QFile::link(path(u"missing"_s), lockFile));
    } else if (kind == "link"_L1) {
        QVERIFY(QFile::link(elsewhere, lockFile));
    } else {
        QFile file(lockFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == "garbage"_L1)
            QVERIFY(file.write("\x01\x02 not a lock \xff") > 0 && file.flush());
        // Backdates the modification time by the row's age, 60 minutes giving one hour; only the
        // empty and garbage kinds get an age.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * ageMinutes),
                                 QFileDevice::FileModificationTime));
    }

    const OperationResult result = install(packagedProduct(u"new"_s, kNewTree));
    if (takenOver) {
        QVERIFY2(result.success, qPrintable(result.message));
        // After the job the lock name is gone entirely, not left as a dangling link.
        QVERIFY(!QFileInfo::exists(lockFile) && !QFileInfo(lockFile).isSymLink());
    } else {
        // An empty lock names no holder, so the message only names the file.
        QCOMPARE(result.message,
                 u"Another installation of Orvane Motion is in progress: the lock file %1 is held."_s.arg(
                     QDir::toNativeSeparators(lockFile)));
    }
    // Taking over a link to a file replaces the link and never writes through it: elsewhere.txt
    // keeps its content.
    QCOMPARE(snapshotTree(path(QString())).value(u"elsewhere.txt"_s), QByteArray("kept"));
}

// Drops, on this thread only, the capabilities that let the administrator read any file, so that
// a file of mode 000 is as unreadable as it is to a user. Programs started meanwhile get them back.
class WithoutReadingEverything
{
public:
    // Constructing drops the capabilities, destroying restores them; isActive tells whether the
    // drop took effect.
    WithoutReadingEverything()
    {
        // A header pid of 0 addresses the calling thread; if the saved sets cannot be read,
        // m_active stays false and nothing is changed.
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // Both capabilities have numbers below 32, so they live in the first data word; only the
        // effective set is cleared, leaving the permitted set from which the destructor restores
        // them.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_active = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutReadingEverything()
    {
        // The saved sets are put back only if the reduction was applied.
        if (m_active)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // Copying would restore the capabilities twice, so copies are forbidden.
    WithoutReadingEverything(const WithoutReadingEverything&) = delete;
    WithoutReadingEverything& operator=(const WithoutReadingEverything&) = delete;

    bool isActive() const { return m_active; }

private:
    // Version 3 of the interface uses two data words, which is why m_saved holds two entries.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

void TestInstallTransaction::unreadableReleaseFilesAreTheReleases_data()
{
    addInstallAndUninstallRows();
}

// A file of the old release that nobody may read is still the release's: not carried into the new
// tree, not kept on uninstall as if the user had made it.
void TestInstallTransaction::unreadableReleaseFilesAreTheReleases()
{
    QFETCH(bool, uninstall);
    const Product old = packagedProduct(u"old"_s, kOldTree);
    QVERIFY(install(old).success);
    const QString locked = installDir() + u"/only-in-old.txt"_s;
    // Mode 000: with the capabilities dropped, the process can no longer open the file.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));

    const WithoutReadingEverything unprivileged;
    // If the capabilities could not be dropped, the administrator could still read the file and
    // the test would prove nothing.
    QVERIFY(unprivileged.isActive());
    QVERIFY(!QFile(locked).open(QIODevice::ReadOnly));
    InstallJobContext job;
    const OperationResult result =
        uninstall ? runUninstall(job, old, installDir()) : install(packagedProduct(u"new"_s, kNewTree));
    QVERIFY2(result.success, qPrintable(result.message));
    // In both rows the file is gone: the update does not carry it into the new tree, and the
    // uninstall does not keep it as the user's.
    QVERIFY(!QFileInfo::exists(locked));
    if (uninstall) {
        // The plain message shows no files were counted as kept.
        QCOMPARE(result.message, u"Orvane Motion was uninstalled."_s);
        QVERIFY(!QFileInfo::exists(installDir()));
    }
}

// A job may run for minutes: the age of its lock never makes it stale while its holder lives.
void TestInstallTransaction::oldLockOfALiveHolderIsKept()
{
    // The lock a live job wrote a minute ago: this very process, under its own program name.
    const QString lockPath = installDir() + u".orvane-lock"_s;
    QVERIFY(QDir().mkpath(QFileInfo(lockPath).path()));
    QFile lockFile(lockPath);
    QVERIFY(lockFile.open(QIODevice::WriteOnly));
    lockFile.write(lockHeldBy(QCoreApplication::applicationPid()));
    QVERIFY(lockFile.flush()); // a write at close would make it new again
    // A minute old, written by this live process under its program name.
    QVERIFY(lockFile.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60),
                                 QFileDevice::FileModificationTime));
    lockFile.close();
    // Removes the lock whether the checks pass or fail.
    const auto removeLock = qScopeGuard([&lockPath] { QFile::remove(lockPath); });

    InstallationLock second(installDir());
    // A second lock on the same folder is refused, and the existing lock file stays in place.
    QVERIFY(!second.acquire());
    QVERIFY(QFileInfo::exists(lockPath));
}

void TestInstallTransaction::craftedPackagesAndTargets_data()
{
    // Trees are relative to the folder of the install directory "motion-editor"; a key ending in
    // "@" is a link (see writeTree). `survives` must be found unchanged afterwards, `absent` gone.
    QTest::addColumn<TreeSnapshot>("before");
    QTest::addColumn<TreeSnapshot>("package");
    QTest::addColumn<QString>("packageRoot");
    QTest::addColumn<QString>("messagePattern"); // empty: the install succeeds
    QTest::addColumn<TreeSnapshot>("survives");
    QTest::addColumn<QStringList>("absent");

    // Other App is a neighbouring folder that must survive whatever happens to motion-editor.
    const TreeSnapshot oldInstallation{{u"motion-editor/Orvane Motion.exe"_s, "old executable"},
                                       {u"motion-editor/VERSION.txt"_s, "1.0.0\n"},
                                       {u"Other App/keep.txt"_s, "other"}};
    const TreeSnapshot newPackage{{kExecutable, "new executable"}, {u"VERSION.txt"_s, "1.2.3\n"}};
    const QString linkRefused =
        u"^Cannot install into .*motion-editor because it is a link, not a folder\\.$"_s;
    const QString foreign = u"^Cannot install into .*motion-editor because the folder holds files that are "
                            u"not an installation of Orvane Motion\\.$"_s;

    const TreeSnapshot linkedInstallation{{u"real/Orvane Motion.exe"_s, "old executable"},
                                          {u"real/notes.txt"_s, "mine"},
                                          {u"motion-editor@"_s, "real"}};
    // The link is refused outright, and nothing in the linked installation, including the user's
    // notes.txt, changes.
    QTest::newRow("target links to an installation holding a user file")
        << linkedInstallation << newPackage << QString() << linkRefused << linkedInstallation
        << QStringList();
    // A dangling link is refused as well, and the install must not create its target "gone".
    QTest::newRow("target is a dangling link")
        << TreeSnapshot{{u"motion-editor@"_s, "gone"}} << newPackage << QString() << linkRefused
        << TreeSnapshot{{u"motion-editor@"_s, "gone"}} << QStringList{u"gone"_s};
    // A user's file and an empty folder mark the target as not an installation of this product.
    const TreeSnapshot documents{{u"motion-editor/letter.txt"_s, "dear"}, {u"motion-editor/photos/"_s, {}}};
    QTest::newRow("target holds user documents")
        << documents << newPackage << QString() << foreign << documents << QStringList();
    // A single hidden file is enough to refuse the target.
    const TreeSnapshot hiddenNote{{u"motion-editor/.notes"_s, "hidden"}};
    QTest::newRow("target holds only a hidden file")
        << hiddenNote << newPackage << QString() << foreign << hiddenNote << QStringList();
    // Another product's record decides, even though an executable of the right name is present.
    const TreeSnapshot otherProduct{{u"motion-editor/.orvane-install.json"_s, R"({"product":"encoder"})"},
                                    {u"motion-editor/Orvane Motion.exe"_s, "theirs"}};
    QTest::newRow("target is another product's installation")
        << otherProduct << newPackage << QString() << foreign << otherProduct << QStringList();
    QTest::newRow("target is a file")
        << TreeSnapshot{{u"motion-editor"_s, "a file"}} << newPackage << QString()
        << u"^Cannot install into .*motion-editor because it is a file, not a folder\\.$"_s
        << TreeSnapshot{{u"motion-editor"_s, "a file"}} << QStringList();
    // An empty folder is filled; survives checks the new executable landed in it.
    QTest::newRow("empty target folder is filled")
        << TreeSnapshot{{u"motion-editor/"_s, {}}} << newPackage << QString() << QString()
        << TreeSnapshot{{u"motion-editor/Orvane Motion.exe"_s, "new executable"}} << QStringList();
    // With no record, the executable identifies the installation, which is updated while its
    // neighbour stays.
    QTest::newRow("installation without a record is updated")
        << oldInstallation << newPackage << QString() << QString()
        << TreeSnapshot{{u"motion-editor/Orvane Motion.exe"_s, "new executable"},
                        {u"Other App/keep.txt"_s, "other"}}
        << QStringList();

    const TreeSnapshot oldSurvives{{u"motion-editor/Orvane Motion.exe"_s, "old executable"},
                                   {u"Other App/keep.txt"_s, "other"}};
    // The root is a link to the package's top, so extraction refuses the package and the old
    // installation survives.
    QTest::newRow("package root links to the package's top")
        << oldInstallation << TreeSnapshot{{u"root@"_s, "."}, {kExecutable, "new executable"}} << u"root"_s
        << u"^Package is invalid: its folder root is a link\\.$"_s << oldSurvives << QStringList();
    // The root itself is a plain folder, but it is reached through the linked folder top, and that
    // is refused too.
    QTest::newRow("package root inside a linked folder")
        << oldInstallation
        << TreeSnapshot{{u"top@"_s, "real"}, {u"real/root/Orvane Motion.exe"_s, "new executable"}}
        << u"top/root"_s << u"^Package is invalid: its folder top/root is a link\\.$"_s << oldSurvives
        << QStringList();
    // The executable is a link climbing out of the package root to a file outside it.
    QTest::newRow("executable links out of the package root")
        << oldInstallation << TreeSnapshot{{u"root/Orvane Motion.exe@"_s, "../x"}, {u"x"_s, "outside"}}
        << u"root"_s << u"^Could not extract package: the link \"Orvane Motion\\.exe\" points outside "_s
        << oldSurvives << QStringList();
    // The icon folder points at the package's top; the project icon must not appear at the top of
    // the install area.
    QTest::newRow("icon folder links out of the package root")
        << oldInstallation
        << TreeSnapshot{{u"root/Orvane Motion.exe"_s, "new"}, {u"root/.orvane-file-icons@"_s, ".."}}
        << u"root"_s << u"^Could not extract package: the link \"\\.orvane-file-icons\" points outside "_s
        << oldSurvives << QStringList{u"orvane-motion-project.ico"_s};
    // Links that stay inside are allowed, but the record and the icons replace them.
    QTest::newRow("icon folder and record are links")
        << TreeSnapshot()
        << TreeSnapshot{{kExecutable, "new"},
                        {u"VERSION.txt"_s, "1.2.3\n"},
                        {u".orvane-file-icons@"_s, "."},
                        {u".orvane-install.json@"_s, "VERSION.txt"}}
        << QString() << QString() << TreeSnapshot{{u"motion-editor/VERSION.txt"_s, "1.2.3\n"}}
        << QStringList{u"motion-editor/orvane-motion-project.ico"_s, u"motion-editor/.orvane-file-icons@"_s,
                       u"motion-editor/.orvane-install.json@"_s};
}

void TestInstallTransaction::craftedPackagesAndTargets()
{
    QFETCH(TreeSnapshot, before);
    QFETCH(TreeSnapshot, package);
    QFETCH(QString, packageRoot);
    QFETCH(QString, messagePattern);
    QFETCH(TreeSnapshot, survives);
    QFETCH(QStringList, absent);

    // The before tree is written relative to the install area, so keys like "Other App/keep.txt"
    // are siblings of motion-editor.
    QVERIFY(writeTree(area(), before));
    const OperationResult result = install(packagedProduct(u"crafted"_s, package, packageRoot));
    if (messagePattern.isEmpty()) {
        QVERIFY2(result.success, qPrintable(result.message));
    } else {
        QVERIFY(!result.success);
        QVERIFY2(QRegularExpression(messagePattern).match(result.message).hasMatch(),
                 qPrintable(result.message));
    }

    const TreeSnapshot after = snapshotTree(area());
    // Each surviving entry must exist in the snapshot with identical content.
    for (auto it = survives.cbegin(); it != survives.cend(); ++it) {
        QVERIFY2(after.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(after.value(it.key()), it.value());
    }
    // Absent names are checked in the snapshot, where links carry "@", and on disk as well.
    for (const QString& name : std::as_const(absent))
        QVERIFY2(!after.contains(name) && !QFileInfo::exists(area() + u'/' + name), qPrintable(name));
    expectNoLeftovers();
}

void TestInstallTransaction::treeRemovalNeverFollowsLinks_data()
{
    // The tree is written below the test folder; "doomed" is removed, "victim" must survive.
    QTest::addColumn<TreeSnapshot>("tree");

    // Every row gets the same two victim files, which must survive the removal.
    const auto withVictim = [](TreeSnapshot tree) {
        tree.insert(u"victim/file.txt"_s, "keep");
        tree.insert(u"victim/sub/deep.txt"_s, "keep");
        return tree;
    };
    // Removing a link named doomed removes only the link.
    QTest::newRow("the tree is a link") << withVictim({{u"doomed@"_s, "victim"}});
    // Links inside the tree point at the victim folder and at one of its files.
    QTest::newRow("links inside the tree") << withVictim({{u"doomed/sub/up@"_s, "../../victim"},
                                                          {u"doomed/file@"_s, "../victim/file.txt"},
                                                          {u"doomed/sub/own.txt"_s, "gone"}});
    QTest::newRow("a dangling link") << withVictim({{u"doomed@"_s, "nowhere"}});

    // Enough folders that several threads remove them at once, links among them.
    TreeSnapshot crowded{{u"doomed/sub/up@"_s, "../../victim"}};
    // i % 24 gives folders d0 to d23, each with inner files, plus 300 top-level files. The link is
    // added for i = 0, 24, …, 288, where i % 48 is 0 or 24, so the links land in d0 and in d24, a
    // folder holding only the link.
    for (int i = 0; i < 300; ++i) {
        crowded.insert(u"doomed/d%1/inner/file-%2.txt"_s.arg(i % 24).arg(i), "gone");
        crowded.insert(u"doomed/top-%1.txt"_s.arg(i), "gone");
        if (i % 24 == 0)
            crowded.insert(u"doomed/d%1/link@"_s.arg(i % 48), "../../victim");
    }
    QTest::newRow("many folders, links among them") << withVictim(crowded);
}

void TestInstallTransaction::treeRemovalNeverFollowsLinks()
{
    QFETCH(TreeSnapshot, tree);
    const QString base = path(u"removal"_s);
    QVERIFY(writeTree(base, tree));

    // Removal must succeed and leave neither the folder nor a link under that name.
    QVERIFY(removeDirectoryTree(base + u"/doomed"_s));
    QVERIFY(!QFileInfo(base + u"/doomed"_s).isSymLink() && !QFileInfo::exists(base + u"/doomed"_s));
    QCOMPARE(snapshotTree(base + u"/victim"_s),
             (TreeSnapshot{{u"file.txt"_s, "keep"}, {u"sub/deep.txt"_s, "keep"}}));
}

// A folder inside the tree and a link to a victim folder trade places again and again while the
// tree is removed: whenever the removal opens the name, it must find the folder or refuse the link.
void TestInstallTransaction::treeRemovalWithstandsAFolderSwappedForALink()
{
#ifndef Q_OS_LINUX
    QSKIP("Swaps the two names with renameat2");
#else
    // Two thousand rounds give the swapper many chances to exchange the names at an awkward
    // moment.
    constexpr int kRounds = 2000;
    const QString base = path(u"race"_s);
    const TreeSnapshot victim{{u"file.txt"_s, "keep"}, {u"sub/deep.txt"_s, "keep"}};
    QVERIFY(writeTree(base + u"/victim"_s, victim));
    // Encoded once, so the swapper thread only makes system calls.
    const QByteArray folder = QFile::encodeName(base + u"/doomed/sub"_s);
    const QByteArray link = QFile::encodeName(base + u"/doomed/link"_s);

    for (int round = 0; round < kRounds; ++round) {
        // The tree is rebuilt each round with an absolute link to the victim.
        QVERIFY(writeTree(base + u"/doomed"_s, {{u"sub/a.txt"_s, "a"},
                                                {u"sub/inner/b.txt"_s, "b"},
                                                {u"link@"_s, QFile::encodeName(base + u"/victim"_s)}}));
        std::atomic_bool stop{false};
        // RENAME_EXCHANGE swaps the two names in one step. Calls that fail, for instance once a
        // name has been removed, are ignored until stop is set.
        std::thread swapper([&] {
            while (!stop.load())
                ::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
        });
        // The result is ignored: with the names moving, a round may stop part way, and only the
        // victim's state matters.
        removeDirectoryTree(base + u"/doomed"_s);
        stop = true;
        swapper.join();
        QCOMPARE(snapshotTree(base + u"/victim"_s), victim);
        // Clears whatever the race left, so the next round starts from a fresh tree.
        removeDirectoryTree(base + u"/doomed"_s);
    }
#endif
}

// Recovery removes backups that a path-based removal cannot reach: deeper than the system's path
// limit, with folders closed to everyone.
void TestInstallTransaction::backupDeeperThanThePathLimitIsRemoved()
{
#ifndef Q_OS_UNIX
    QSKIP("Builds the tree with POSIX calls");
#else
    QVERIFY(writeTree(installDir(), kOldTree));
    const QString backup =
        installDir() + u".orvane-backup-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(writeTree(backup, kOldTree));
    // Thirty levels of 200-character names make about 6,000 characters below the backup, as the
    // loop's comment says.
    const std::string name(200, 'd');
    // Every step uses the parent's descriptor with mkdirat and openat, so the tree is built
    // without a full path ever being passed.
    int folder = ::open(QFile::encodeName(backup).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    for (int depth = 0; depth < 30; ++depth) { // 6000 characters
        QVERIFY(::mkdirat(folder, name.c_str(), 0755) == 0);
        const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The chmod comes after the inner folder is opened, so the descent continues through the
        // descriptor already held; depths 9, 19 and 29 end up closed.
        if (depth % 10 == 9)
            ::fchmod(folder, 0); // closed to everyone but root
        ::close(folder);
        folder = inner;
        QVERIFY(folder >= 0);
    }
    // The leaf is read-only for its owner.
    const int file = ::openat(folder, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0400);
    QVERIFY(file >= 0);
    ::close(file);
    ::close(folder);

    // Recovery must clear the deep backup completely and leave the installation untouched.
    recoverInterruptedInstall(installDir(), kExecutable);
    QCOMPARE(leftoverSiblings(installDir()), QStringList());
    QCOMPARE(snapshotTree(installDir()), kOldTree);
#endif
}

// An install stopped after its swap, before it had carried the user's files out of the old tree:
// the next recovery carries them before the backup goes.
void TestInstallTransaction::recoveryCarriesTheUsersFiles()
{
    const TreeSnapshot current{{kExecutable, "current"}, {u"VERSION.txt"_s, "1.1.0\n"}};
    QVERIFY(writeTree(installDir(), current));
    const QString backup =
        installDir() + u".orvane-backup-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(writeTree(backup, kOldTree));
    // A record in the backup marks the old release's files, so presets/mine.json, added afterwards
    // and not listed, is the only user file.
    QVERIFY(writeInstallRecord(packagedProduct(u"old"_s, kOldTree), backup));
    QVERIFY(writeTree(backup, {{u"presets/mine.json"_s, "{}"}}));

    recoverInterruptedInstall(installDir(), kExecutable);
    QCOMPARE(leftoverSiblings(installDir()), QStringList());
    TreeSnapshot expected = current;
    expected.insert(u"presets/mine.json"_s, "{}");
    // Only the user file joins the current tree; the old release's files do not.
    QCOMPARE(snapshotTree(installDir()), expected);
}

void TestInstallTransaction::abandonedWorkspacesAreCleared()
{
    const QDir temp(m_env->workspaceParent());
    // Creates a workspace, optionally puts a partial download in it, and optionally backdates its
    // time by an hour; false means setup failed.
    const auto makeWorkspace = [&temp](const QString& name, bool old, bool withDownload) {
        if (!temp.mkdir(name) ||
            (withDownload && !writeTree(temp.filePath(name), {{u"part.zip"_s, "partial"}})))
            return false;
        std::error_code error;
        if (old)
            std::filesystem::last_write_time(
                QFile::encodeName(temp.filePath(name)).toStdString(),
                std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), error);
        return !error;
    };
    QVERIFY(makeWorkspace(u"OrvaneSuite-Ab3dEf"_s, true, false));  // left by a killed install
    QVERIFY(makeWorkspace(u"OrvaneSuite-fresh1"_s, false, false)); // a running job's, just made
    QVERIFY(makeWorkspace(u"OrvaneSuite-busy42"_s, true, true));   // holds a download
    QVERIFY(makeWorkspace(u"OrvaneSuite-Updater"_s, true, false)); // not a workspace name

    const OperationResult result = install(packagedProduct(u"new"_s, kNewTree));
    QVERIFY2(result.success, qPrintable(result.message));
    // Only the old, empty workspace with the workspace name is removed. QDir::Name sorts "Updater"
    // before "busy42" because uppercase letters come first.
    QCOMPARE(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{u"OrvaneSuite-Updater"_s, u"OrvaneSuite-busy42"_s, u"OrvaneSuite-fresh1"_s}));
}

// A killed block update leaves its fetched blocks: the workspace goes once its job has ended.
void TestInstallTransaction::workspacesOfEndedJobsAreCleared()
{
    QProcess ended;
    // A process that exits at once supplies the id of a job that has ended.
    ended.start(u"true"_s, QStringList());
    QVERIFY(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    QVERIFY(ended.waitForFinished());

    const QDir temp(m_env->workspaceParent());
    // Each workspace holds 256 KiB of fetched blocks and a job lock in the same format as
    // lockHeldBy.
    const auto makeWorkspace = [&temp](const QString& name, qint64 holder) {
        return temp.mkdir(name) &&
               writeTree(temp.filePath(name), {{u"blocks"_s, QByteArray(262144, 'b')},
                                               {u".orvane-job.lock"_s, lockHeldBy(holder)}});
    };
    QVERIFY(makeWorkspace(u"OrvaneSuite-killed"_s, endedPid));
    QVERIFY(makeWorkspace(u"OrvaneSuite-living"_s, QCoreApplication::applicationPid()));

    const OperationResult result = install(packagedProduct(u"new"_s, kNewTree));
    QVERIFY2(result.success, qPrintable(result.message));
    // The workspace whose lock names the ended process is removed; the one naming this process
    // stays.
    QCOMPARE(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             QStringList{u"OrvaneSuite-living"_s});
}

// The record's digests come from the pass that writes the files: an install reads the package once
// and no installed file back, and an update over an installation with the same names reads none of
// the old tree either.
void TestInstallTransaction::installReadsThePackageOnce()
{
#ifndef Q_OS_LINUX
    QSKIP("Counts reads through /proc");
#else
    TreeSnapshot tree{{kExecutable, "new executable"}};
    for (int file = 0; file < 30; ++file) {
        // Incompressible, so the package is as large as the tree.
        QByteArray bytes(200 * 1024, Qt::Uninitialized);
        // fillRange fills 32-bit words, so a quarter of the byte count is passed: 51,200 words for
        // 200 KiB.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        tree.insert(u"data/part-%1"_s.arg(file), bytes);
    }
    const Product product = packagedProduct(u"large"_s, tree);
    // The slack covers what an install reads besides the package: its record, the registry file.
    const qint64 allowed = product.size + product.size / 10 + 256 * 1024;
    // The update round reuses the same package over the installation the first round made; reading
    // the old tree back would push it over the bound.
    for (const char* round : {"first install", "update over it"}) {
        // The difference between the two readings measures what the install itself read.
        const qint64 before = bytesReadSoFar();
        QVERIFY(before >= 0);
        const OperationResult result = install(product);
        QVERIFY2(result.success, qPrintable(result.message));
        const qint64 read = bytesReadSoFar() - before;
        QVERIFY2(read <= allowed,
                 qPrintable(u"%1: %2 bytes read for a package of %3"_s.arg(QLatin1StringView(round))
                                .arg(read)
                                .arg(product.size)));
    }
    TreeSnapshot installed = snapshotTree(installDir());
    QVERIFY(installed.remove(u".orvane-install.json"_s));
    // keys() returns a copy, so removing entries while looping over it does not disturb the loop.
    for (const QString& name : installed.keys()) {
        if (name.startsWith(".orvane-file-icons/"_L1))
            installed.remove(name);
    }
    QCOMPARE(installed, tree);
#endif
}

// QTEST_MAIN supplies main; the .moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_MAIN(TestInstallTransaction)
#include "tst_installtransaction.moc"
