// Installs killed with SIGKILL at points of their run that the test sees on disk, through the built
// installer's --install-product mode. Whatever the point, the install directory must hold a
// complete old or new tree (or be recoverable from a backup), and the next install must succeed
// and leave nothing beside it. Two installers on one installation: the second is refused.
#include "tests/engine/enginetestenvironment.h"
#include "tests/support/isolatedenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <signal.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// About 64 MB in some 250 files: each stage lasts long enough to be seen.
constexpr int kDataFiles = 256;
constexpr qsizetype kDataFileSize = 256 * 1024;
constexpr int kKilledRuns = 20;
constexpr int kInstallTimeoutMs = 120000;
constexpr int kKilled = -1;

const QString kProductId = u"motion-editor"_s;
const QString kExecutable = u"Orvane Motion.exe"_s;

// A file's identity for comparison: its size and a hash of its bytes.
struct FileDigest
{
    qint64 size = 0;
    QByteArray hash;
    bool operator==(const FileDigest&) const = default;
};
using TreeDigest = QMap<QString, FileDigest>;

FileDigest digestOf(const QByteArray& bytes)
{
    return {bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Md5)};
}

// The package's files below the directory; the program's own entries (record, icons, their save
// files), whose names begin with ".orvane-", are not part of the package.
TreeDigest digestTree(const QString& directory)
{
    TreeDigest tree;
    const QDir base(directory);
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = base.relativeFilePath(it.next());
        if (relative.startsWith(".orvane-"_L1))
            continue;
        QFile file(it.filePath());
        tree.insert(relative, file.open(QIODevice::ReadOnly) ? digestOf(file.readAll()) : FileDigest{-1, {}});
    }
    return tree;
}

struct Release
{
    QString version;
    QString catalogPath;
    TreeDigest files;
};

// Writes one release's tree: the executable, VERSION.txt, the data files every release has (with
// this release's bytes) and one file only this release has, so a mix of two trees shows.
bool writeReleaseTree(const QString& directory, const QString& version, quint32 seed, TreeDigest* digest)
{
    QRandomGenerator random(seed);
    const auto write = [&](const QString& relative, const QByteArray& bytes) {
        const QString path = QDir(directory).filePath(relative);
        QFile file(path);
        if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly) ||
            file.write(bytes) != bytes.size())
            return false;
        digest->insert(relative, digestOf(bytes));
        return true;
    };
    const auto randomBytes = [&random](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        return bytes;
    };

    if (!write(kExecutable, "Orvane Motion " + version.toUtf8() + '\n' + randomBytes(64 * 1024)) ||
        !write(u"VERSION.txt"_s, version.toUtf8() + '\n') ||
        !write(u"data/only-in-%1.bin"_s.arg(version), randomBytes(4096)))
        return false;
    for (int index = 0; index < kDataFiles; ++index) {
        if (!write(
                u"data/%1/part-%2.bin"_s.arg(index % 16, 2, 10, QChar(u'0')).arg(index, 4, 10, QChar(u'0')),
                randomBytes(kDataFileSize)))
            return false;
    }
    return true;
}

// Stored, not deflated: the content is random and would not shrink.
bool zipTree(const QString& directory, const QString& zipPath)
{
    QProcess bsdtar;
    bsdtar.setWorkingDirectory(directory);
    bsdtar.start(u"bsdtar"_s, {u"--format"_s, u"zip"_s, u"--options"_s, u"zip:compression=store"_s, u"-cf"_s,
                               zipPath, u"."_s});
    return bsdtar.waitForFinished(kInstallTimeoutMs) && bsdtar.exitStatus() == QProcess::NormalExit &&
           bsdtar.exitCode() == 0;
}

bool writeCatalog(const QString& path, const QString& version, const QString& package)
{
    const QJsonObject product{
        {u"id"_s, kProductId},
        {u"name"_s, u"Orvane Motion"_s},
        {u"tagline"_s, u"Motion graphics."_s},
        {u"version"_s, version},
        {u"package"_s, package},
        {u"url"_s, QString()},
        {u"sha256"_s, fileSha256(package)},
        {u"size"_s, QFileInfo(package).size()},
        {u"installFolder"_s, u"Orvane Motion"_s},
        {u"executable"_s, kExecutable},
        {u"packageRoot"_s, QString()},
        {u"kind"_s, u"application"_s},
    };
    const QJsonObject catalog{{u"schema"_s, 2},
                              {u"suiteVersion"_s, version},
                              {u"channel"_s, u"Alpha"_s},
                              {u"products"_s, QJsonArray{product}}};
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(catalog).toJson()) > 0;
}

QStringList siblingsNamed(const QString& installDirectory, const QString& marker)
{
    const QFileInfo info(installDirectory);
    const QStringList names =
        QDir(info.path())
            .entryList({info.fileName() + marker + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList paths;
    for (const QString& name : names)
        paths.append(QDir(info.path()).filePath(name));
    return paths;
}

// Processes whose command line mentions the text, from /proc.
QStringList processesMentioning(const QString& text)
{
    QStringList found;
    const QByteArray needle = QFile::encodeName(text);
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile file(u"/proc/%1/cmdline"_s.arg(pid));
        if (pid.toInt() > 0 && file.open(QIODevice::ReadOnly)) {
            const QByteArray commandLine = file.readAll().replace('\0', ' ');
            if (commandLine.contains(needle))
                found.append(pid + u' ' + QString::fromLocal8Bit(commandLine));
        }
    }
    return found;
}

QString firstOf(const QStringList& paths)
{
    return paths.isEmpty() ? QString() : paths.first();
}

// A point of an install's run, as it shows on disk beside the install directory.
struct KillPoint
{
    const char* name;
    // Given the install directory and the version being installed.
    std::function<bool(const QString& target, const QString& version)> reached;
};

// Whether the entry exists in the first sibling with the marker (the sibling itself when empty).
bool siblingHolds(const QString& target, const QString& marker, const QString& relative)
{
    const QString sibling = firstOf(siblingsNamed(target, marker));
    return !sibling.isEmpty() && QFileInfo::exists(QDir(sibling).filePath(relative));
}

const QString kStaging = u".orvane-staging-"_s;
const QString kBackup = u".orvane-backup-"_s;

const KillPoint kKillPoints[] = {
    {"staging made",
     [](const QString& target, const QString&) {
         return siblingHolds(target, kStaging, {});
     }},
    {"extraction under way",
     [](const QString& target, const QString&) {
         return siblingHolds(target, kStaging, u"data/08"_s);
     }},
    {"record staged",
     [](const QString& target, const QString&) {
         return siblingHolds(target, kStaging, u".orvane-install.json"_s);
     }},
    {"old tree aside",
     [](const QString& target, const QString&) {
         return siblingHolds(target, kBackup, {});
     }},
    {"backup being removed",
     [](const QString& target, const QString&) {
         return siblingHolds(target, kBackup, {}) && !siblingHolds(target, kBackup, kExecutable);
     }},
    // The previous tree has icons too: only those beside the new tree's files count.
    {"icons written",
     [](const QString& target, const QString& version) {
         return QFileInfo::exists(target + u"/data/only-in-%1.bin"_s.arg(version)) &&
                QFileInfo::exists(target + u"/.orvane-file-icons"_s);
     }},
};

} // namespace

class TestInstallFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void killedInstallsLeaveACompleteTree();
    void secondInstallerIsRefused();

private:
    void startInstall(QProcess& process, const Release& release);
    // Runs the installer on the release; with a kill point, kills it as soon as the point is seen.
    // The exit code, or kKilled when it did not exit by itself.
    int runInstall(const Release& release, const KillPoint* killPoint = nullptr);
    // Waits until the point is seen while the installer runs; false when it ended first.
    bool waitFor(QProcess& process, const KillPoint& point, const QString& version);
    // The release the tree at the directory is a complete copy of, or null.
    const Release* completeReleaseAt(const QString& directory) const;
    QString installDirectory() const { return m_root.filePath(u"apps/Orvane Motion"_s); }

    QTemporaryDir m_dir;
    QDir m_root;
    QProcessEnvironment m_environment;
    Release m_releases[2];
};

void TestInstallFaults::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_root = QDir(m_dir.path());

    // Everything the installer writes outside the install directory stays below the scratch area.
    QVERIFY(makeIsolatedEnvironment(m_dir.path(), &m_environment));

    const QString versions[2] = {u"1.0.0"_s, u"2.0.0"_s};
    for (int i = 0; i < 2; ++i) {
        Release& release = m_releases[i];
        release.version = versions[i];
        const QString tree = m_root.filePath(u"trees/"_s + release.version);
        const QString package = m_root.filePath(u"packages/Orvane_Motion_%1.zip"_s.arg(release.version));
        release.catalogPath = m_root.filePath(u"catalog-%1.json"_s.arg(release.version));
        QVERIFY(m_root.mkpath(u"packages"_s));
        QVERIFY(writeReleaseTree(tree, release.version, quint32(1000 + i), &release.files));
        QVERIFY(zipTree(tree, package));
        QVERIFY(QDir(tree).removeRecursively());
        QVERIFY(writeCatalog(release.catalogPath, release.version, package));
    }
    // The installer flushes its file system before the swap; it should not time the packages'
    // write-back as part of the first install.
    ::sync();
}

void TestInstallFaults::startInstall(QProcess& process, const Release& release)
{
    process.setProcessEnvironment(m_environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(ORVANE_INSTALLER_PATH),
                  {u"--install-product"_s, kProductId, u"--target"_s, installDirectory(), u"--manifest"_s,
                   release.catalogPath});
}

bool TestInstallFaults::waitFor(QProcess& process, const KillPoint& point, const QString& version)
{
    // Each slice waits for the end of the process; between slices the disk is looked at.
    while (!process.waitForFinished(1)) {
        if (process.state() == QProcess::NotRunning)
            return false;
        if (point.reached(installDirectory(), version))
            return true;
    }
    return false;
}

int TestInstallFaults::runInstall(const Release& release, const KillPoint* killPoint)
{
    QProcess process;
    startInstall(process, release);
    if (!process.waitForStarted())
        return kKilled;
    if (killPoint && waitFor(process, *killPoint, release.version)) {
        process.kill(); // SIGKILL
        process.waitForFinished();
        return kKilled;
    }
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(kInstallTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return kKilled;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : kKilled;
}

const Release* TestInstallFaults::completeReleaseAt(const QString& directory) const
{
    if (!QFileInfo(directory).isDir())
        return nullptr;
    const TreeDigest tree = digestTree(directory);
    for (const Release& release : m_releases) {
        if (tree == release.files)
            return &release;
    }
    return nullptr;
}

void TestInstallFaults::killedInstallsLeaveACompleteTree()
{
    const QString target = installDirectory();

    // Undisturbed installs first: the first one, then an update each way.
    QCOMPARE(runInstall(m_releases[0]), 0);
    QCOMPARE(completeReleaseAt(target), &m_releases[0]);
    for (const int next : {1, 0}) {
        QCOMPARE(runInstall(m_releases[next]), 0);
        QCOMPARE(completeReleaseAt(target), &m_releases[next]);
    }

    // Each run kills an update of the installed release to the other one at the next point, then
    // runs that update again to its end; the roles of old and new swap from run to run.
    QMap<QString, int> observed;
    int finishedBeforeKill = 0;
    int current = 0;
    for (int run = 0; run < kKilledRuns; ++run) {
        const Release& oldRelease = m_releases[current];
        const Release& newRelease = m_releases[1 - current];
        const KillPoint& point = kKillPoints[run % std::size(kKillPoints)];
        const QString where = u"run %1, killed at %2: "_s.arg(run).arg(QLatin1StringView(point.name));
        const int exitCode = runInstall(newRelease, &point);
        // Nothing the killed installer started may go on working beside the installation.
        QTRY_COMPARE_WITH_TIMEOUT(processesMentioning(target + u".orvane-"_s), QStringList(), 2000);
        const QStringList staging = siblingsNamed(target, u".orvane-staging-"_s);
        const QStringList backups = siblingsNamed(target, u".orvane-backup-"_s);
        const Release* release = completeReleaseAt(target);

        QString state;
        if (exitCode != kKilled) {
            QCOMPARE(exitCode, 0);
            QVERIFY2(release == &newRelease, qPrintable(where + u"a finished install left no new tree"_s));
            QCOMPARE(leftoverSiblings(target), QStringList());
            ++finishedBeforeKill;
            continue;
        }
        if (release) {
            state = release == &oldRelease ? u"complete old tree"_s : u"complete new tree"_s;
            if (!backups.isEmpty())
                state += u", backup beside it"_s;
        } else {
            QVERIFY2(!QFileInfo::exists(target),
                     qPrintable(where + u"the install directory holds neither release complete"_s));
            const Release* backedUp = nullptr;
            for (const QString& backup : backups)
                backedUp = backedUp ? backedUp : completeReleaseAt(backup);
            QVERIFY2(backedUp, qPrintable(where + u"no install directory and no complete backup"_s));
            state = backedUp == &oldRelease ? u"missing, complete old tree in a backup"_s
                                            : u"missing, complete new tree in a backup"_s;
        }
        if (!staging.isEmpty())
            state += u", staging beside it"_s;
        state = QLatin1StringView(point.name) + u": "_s + state;
        ++observed[state];

        QCOMPARE(runInstall(newRelease), 0);
        QVERIFY2(completeReleaseAt(target) == &newRelease,
                 qPrintable(where + u"the next install did not leave the new tree"_s));
        QCOMPARE(leftoverSiblings(target), QStringList());
        QFile record(QDir(target).filePath(u".orvane-install.json"_s));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(record.readAll())[u"version"_s].toString(), newRelease.version);
        current = 1 - current;
    }

    qInfo("%2d x finished before the kill", finishedBeforeKill);
    for (auto it = observed.cbegin(); it != observed.cend(); ++it)
        qInfo("%2d x %s", it.value(), qPrintable(it.key()));
    // Only a point passed between two looks lets an install finish; most are seen.
    QVERIFY2(finishedBeforeKill <= kKilledRuns / 2,
             "most installs ended before the test saw their kill point");

    // The integration of the last install is in place too.
    const QString shortcut = QDir(m_environment.value(u"XDG_DATA_HOME"_s))
                                 .filePath(u"applications/Orvane Suite/Orvane Motion.desktop"_s);
    QVERIFY(QFileInfo(shortcut).isFile());
    QVERIFY(QFileInfo(QDir(target).filePath(u".orvane-file-icons/orvane-motion-project.ico"_s)).isFile());
}

// The first installer is held still (SIGSTOP) once its staging shows, so the second meets it mid-job
// however fast the machine is; once it has been refused, the first goes on and finishes.
void TestInstallFaults::secondInstallerIsRefused()
{
    const QString target = installDirectory();
    if (!completeReleaseAt(target))
        QCOMPARE(runInstall(m_releases[0]), 0);
    const Release* installed = completeReleaseAt(target);
    QVERIFY(installed);
    const Release& other = installed == &m_releases[0] ? m_releases[1] : m_releases[0];

    QProcess first;
    startInstall(first, other);
    QVERIFY(first.waitForStarted());
    QVERIFY2(waitFor(first, kKillPoints[0], other.version),
             "the first installer ended before its staging was seen");
    QVERIFY(::kill(pid_t(first.processId()), SIGSTOP) == 0);
    const int second = runInstall(other);
    QVERIFY(::kill(pid_t(first.processId()), SIGCONT) == 0);
    QCOMPARE(second, 8); // the install failed
    QVERIFY(first.waitForFinished(kInstallTimeoutMs));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(completeReleaseAt(target), &other);
    QCOMPARE(leftoverSiblings(target), QStringList());
}

QTEST_GUILESS_MAIN(TestInstallFaults)
#include "tst_installfaults.moc"
