// The hand-over to a new installer. The copy route runs in this process (this test program plays
// the new installer and restarts a copy of itself) and through the built installer as a subprocess.
#include "selfupdate/handover.h"
#include "selfupdate/handover_p.h"
#include "transport/filedigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Where a restarted copy of this program writes its working folder and arguments.
constexpr char kRestartRecordVariable[] = "ORVANE_TEST_RESTART_RECORD";

// Runs only when main sees --self-update-complete. It writes the working folder, then each
// argument after the program name, one per line, to the file named by kRestartRecordVariable. A
// restart in the install folder with that one flag gives "<folder>\n--self-update-complete".
// QSaveFile makes the record appear only once it is complete, because the tests poll for its
// existence. Returns 1 if the file cannot be opened or committed.
int recordRestart(int argc, char** argv)
{
    QStringList lines{QDir::currentPath()};
    for (int i = 1; i < argc; ++i)
        lines << QString::fromLocal8Bit(argv[i]);
    QSaveFile record(QFile::decodeName(qgetenv(kRestartRecordVariable)));
    if (!record.open(QIODevice::WriteOnly))
        return 1;
    record.write(lines.join(u'\n').toUtf8());
    return record.commit() ? 0 : 1;
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates the file and is true only when every byte was written.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Yields an empty string for an unreadable file rather than failing.
QString sha256OfFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? sha256Hex(file) : QString();
}

// Gives deterministic bytes. The i / 251 term shifts the 256-byte cycle of i * 7, so equal offsets
// in different blocks hold different bytes. For example, i = 1 gives 7, and i = 251 gives (1757 +
// 1) & 0xff = 222.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// The owner, group and other flags of an octal file mode such as 0750.
QFileDevice::Permissions permissionsOfMode(int mode)
{
    // Moves each octal digit onto Qt's owner, group and other flag nibbles, leaving the user bits
    // clear. 0750 gives ReadOwner|WriteOwner|ExeOwner|ReadGroup|ExeGroup.
    return QFileDevice::Permissions::fromInt(((mode >> 6 & 7) << 12) | ((mode >> 3 & 7) << 4) | (mode & 7));
}

// Content placed at the installed path before every test; the failure tests check that it is still
// there afterwards.
const QByteArray kOldInstaller = QByteArrayLiteral("the installer being replaced");

struct Run
{
    // Stays -1 when the process crashed or was killed after the timeout.
    int exitCode = -1;
    QString err;
};

// Waits at most 120 s and kills the program after that. Standard error is read only once the
// program has finished. The static folder is shared by every call and removed when this program
// exits.
Run runProgram(const QString& program, const QStringList& arguments)
{
    // A private runtime folder keeps the toolkit from warning about a missing one on standard error.
    static QTemporaryDir runtimeDir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        process.kill();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// Ends the processes started from `path`, such as an installer restarted by the copy route.
void endProcessesOf(const QString& path)
{
    // Canonical, so it can be compared with /proc/<pid>/exe link targets, which are fully resolved
    // paths.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        // Only numeric /proc entries are processes. Skipping getpid() keeps the test from
        // signalling itself.
        const int pid = entry.toInt(&isPid);
        if (isPid && pid > 0 && pid != getpid() &&
            QFileInfo(u"/proc/%1/exe"_s.arg(entry)).symLinkTarget() == canonical)
            ::kill(pid, SIGTERM);
    }
}

} // namespace

// Each test starts with a fresh temporary folder whose install subfolder holds kOldInstaller at
// installedPath(); the private helpers derive every path from m_dir.
class HandOverTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row. The owner execute bit makes the installed
    // file look like a startable installer.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(installDir()));
        QVERIFY(writeFile(installedPath(), kOldInstaller));
        QVERIFY(
            QFile::setPermissions(installedPath(), QFile::permissions(installedPath()) | QFile::ExeOwner));
    }

    void launchStartsVerifiedSetupWithUpdateArguments_data()
    {
        QTest::addColumn<bool>("relativePath");
        QTest::newRow("absolute path") << false;
        QTest::newRow("relative path") << true;
    }

    void launchStartsVerifiedSetupWithUpdateArguments()
    {
        QFETCH(bool, relativePath);
        const QString folder = m_dir->filePath(u"update"_s);
        const QString setup = QDir(folder).filePath(u"Orvane Suite Setup.exe"_s);
        const QString record = m_dir->filePath(u"record"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(setup, "#!/bin/sh\npwd -P > \"$0.tmp\"\nprintf '%s\\n' \"$@\" >> \"$0.tmp\"\n"
                                 "mv \"$0.tmp\" \"" +
                                     QFile::encodeName(record) + "\"\n"));
        QVERIFY(QFile::setPermissions(setup, QFile::permissions(setup) | QFile::ExeOwner));

        const QString previousFolder = QDir::currentPath();
        // Restores the working folder even when a QVERIFY returns early.
        const auto restoreFolder = qScopeGuard([&] { QDir::setCurrent(previousFolder); });
        QString requested = setup;
        if (relativePath) {
            QVERIFY(QDir::setCurrent(m_dir->path()));
            requested = u"update/Orvane Suite Setup.exe"_s;
            // Where the relative path leads when it is looked up again from the Setup's own folder.
            const QString decoy = QDir(folder).filePath(requested);
            QVERIFY(QDir().mkpath(QFileInfo(decoy).absolutePath()));
            // If the launcher looked the relative path up again after entering the Setup's folder,
            // it would start this decoy, and the record would read "unverified".
            QVERIFY(writeFile(decoy, "#!/bin/sh\necho unverified > \"" + QFile::encodeName(record) + "\"\n"));
            QVERIFY(QFile::setPermissions(decoy, QFile::permissions(decoy) | QFile::ExeOwner));
        }

        // Preset so the test can show that success leaves the error untouched.
        QString error = u"untouched"_s;
        // The digest is uppercased to show that its letter case does not matter.
        QVERIFY(launchSetupUpdate(requested, sha256OfFile(setup).toUpper(), &error));
        QCOMPARE(error, u"untouched"_s);
        // The Setup keeps running after launchSetupUpdate returns, so the record is polled for up
        // to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 10000);
        // The Setup must run in its own resolved folder with exactly /UPDATE=1 and
        // /CLOSEAPPLICATIONS.
        const QString expected =
            QFileInfo(folder).canonicalFilePath() + u"\n/UPDATE=1\n/CLOSEAPPLICATIONS\n"_s;
        QCOMPARE(QString::fromUtf8(readFile(record)), expected);
    }

    void launchRefusesAlteredSetup()
    {
        const QString setup = m_dir->filePath(u"Orvane Suite Setup.exe"_s);
        const QString record = m_dir->filePath(u"record"_s);
        QVERIFY(writeFile(setup, "#!/bin/sh\ntouch \"" + QFile::encodeName(record) + "\"\n"));
        QVERIFY(QFile::setPermissions(setup, QFile::permissions(setup) | QFile::ExeOwner));
        // The digest is taken before the script is rewritten, so it no longer matches the file
        // that is launched.
        const QString digest = sha256OfFile(setup);
        QVERIFY(writeFile(setup, "#!/bin/sh\ntouch \"" + QFile::encodeName(record) + "\" # altered\n"));

        QString error;
        QVERIFY(!launchSetupUpdate(setup, digest, &error));
        QCOMPARE(error,
                 u"SHA-256 verification failed (expected %1, got %2)."_s.arg(digest, sha256OfFile(setup)));
        // Gives a wrongly started script time to create the record; its absence shows nothing ran.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(record));
    }

    void launchReportsStartFailure()
    {
        // Not executable, so the start fails even for root.
        const QString setup = m_dir->filePath(u"Orvane Suite Setup.exe"_s);
        // The digest below matches the file, so only the start itself can fail.
        QVERIFY(writeFile(setup, "#!/bin/sh\n"));
        QString error;
        QVERIFY(!launchSetupUpdate(setup, sha256OfFile(setup), &error));
        QCOMPARE(error, u"Could not start the verified Orvane Suite Setup update."_s);
    }

    void copyReplacesTargetWhole_data()
    {
        // Octal modes; a null target mode means no target, which takes the source's mode.
        QTest::addColumn<int>("targetMode");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("existing target") << 0750 << 0750;
        // With no target, the copy takes the source's 0744.
        QTest::newRow("new target") << -1 << 0744;
        // Whoever may read the replaced installer may also start it.
        QTest::newRow("target not executable") << 0640 << 0750;
        // The owner's read bit brings its execute bit, so 0600 becomes 0700, just as 0640 becomes
        // 0750.
        QTest::newRow("target only for its owner") << 0600 << 0700;
    }

    void copyReplacesTargetWhole()
    {
        QFETCH(int, targetMode);
        QFETCH(int, expectedMode);
        // More than two read units, and shorter than nothing it replaces.
        const QByteArray content = pattern(9 * 1024 * 1024 + 17);
        const QString source = m_dir->filePath(u"new-installer"_s);
        QVERIFY(writeFile(source, content));
        QVERIFY(QFile::setPermissions(source, permissionsOfMode(0744)));
        const QString target = installedPath();
        if (targetMode >= 0) {
            // The old target is 12 MiB, longer than the new content, so any leftover tail would
            // break the comparison below.
            QVERIFY(writeFile(target, pattern(12 * 1024 * 1024)));
            QVERIFY(QFile::setPermissions(target, permissionsOfMode(targetMode)));
        } else {
            QVERIFY(QFile::remove(target));
        }

        QString error = u"untouched"_s;
        QVERIFY(copyInstallerFile(source, target, &error));
        QCOMPARE(error, u"untouched"_s);
        QVERIFY(readFile(target) == content);
        // Masked with 0777 to drop the user bits that QFile::permissions also reports.
        QCOMPARE(QFile::permissions(target) & permissionsOfMode(0777), permissionsOfMode(expectedMode));
        // Hidden files are listed too, so a leftover temporary file beside the installer would
        // fail the test.
        QCOMPARE(QDir(installDir()).entryList(QDir::Files | QDir::Hidden), QStringList{installerFileName()});
    }

    void copyFailureKeepsTarget_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("moveFolderBeforeCommit");
        QTest::addColumn<QString>("message");
        const QString cannotOpen = u"Could not open installer files for self-update."_s;
        QTest::newRow("missing source") << u"missing"_s << u"installed"_s << false << cannotOpen;
        QTest::newRow("target folder missing")
            << u"new"_s << u"nowhere/orvane-suite"_s << false << cannotOpen;
        QTest::newRow("commit fails")
            << u"new"_s << u"installed"_s << true << u"Could not activate the updated installer."_s;
    }

    void copyFailureKeepsTarget()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, moveFolderBeforeCommit);
        QFETCH(QString, message);
        QVERIFY(writeFile(m_dir->filePath(u"new"_s), pattern(1000)));
        const QString sourcePath = m_dir->filePath(source);
        // "installed" stands for installedPath(); other names are taken inside the temporary
        // folder.
        const QString targetPath = target == u"installed"_s ? installedPath() : m_dir->filePath(target);

        QString error;
        // For the rows without a broken commit, commitBreaker gives an empty function, so no hook
        // runs.
        QVERIFY(!copyInstallerFile(sourcePath, targetPath, commitBreaker(moveFolderBeforeCommit), &error));
        QCOMPARE(error, message);
        // Must come before the read, because the commit row has moved the install folder away.
        restoreInstallDir();
        QCOMPARE(readFile(installedPath()), kOldInstaller);
    }

    void applyReplacesAndRestarts_data()
    {
        QTest::addColumn<bool>("relativeTarget");
        QTest::newRow("absolute target") << false;
        // Given relative to the current folder, which is not the folder the restart runs in.
        QTest::newRow("relative target") << true;
    }

    // This program stands in for the new installer: it copies itself over the target and the copy,
    // started again, records how it was started.
    void applyReplacesAndRestarts()
    {
        QFETCH(bool, relativeTarget);
        const QString record = m_dir->filePath(u"restart-record"_s);
        // Set in this process's environment so the restarted copy, which runs recordRestart, finds
        // the record path.
        qputenv(kRestartRecordVariable, QFile::encodeName(record));
        const QString self = QCoreApplication::applicationFilePath();
        // The name check ignores letter case.
        const QString target = QDir(installDir()).filePath(installerFileName().toUpper());
        // The installer is renamed to the uppercase name, so the target no longer has the exact
        // installerFileName().
        QVERIFY(QFile::rename(installedPath(), target));

        const QString previousFolder = QDir::currentPath();
        const auto restoreFolder = qScopeGuard([&] { QDir::setCurrent(previousFolder); });
        QString requested = target;
        if (relativeTarget) {
            QVERIFY(QDir::setCurrent(m_dir->path()));
            // Relative to m_dir, which becomes the working folder above.
            requested = QDir(m_dir->path()).relativeFilePath(target);
            QVERIFY(QDir::isRelativePath(requested));
        }

        QString error = u"untouched"_s;
        // A parent id of 0 means there is no previous installer to wait for. The result 0 is
        // success.
        QCOMPARE(applySelfUpdate(self, requested, sha256OfFile(self), 0, &error), 0);
        QCOMPARE(error, u"untouched"_s);
        // The target now holds this program's own bytes.
        QVERIFY(readFile(target) == readFile(self));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 20000);
        // The restart must run in the resolved install folder with only the completion flag.
        QCOMPARE(QString::fromUtf8(readFile(record)),
                 QFileInfo(installDir()).canonicalFilePath() + u"\n--self-update-complete"_s);
    }

    void applyTimesOutOnRunningParent()
    {
        QProcess parent;
        // Stands in for a previous installer that is still running.
        parent.start(u"sleep"_s, {u"30"_s});
        QVERIFY(parent.waitForStarted());
        const QString self = QCoreApplication::applicationFilePath();
        HandOverSettings settings;
        // Short enough that the wait gives up well before sleep ends.
        settings.parentWaitMs = 300;

        QString error;
        // 21 is the result for the timed-out wait, and the target must stay unchanged.
        QCOMPARE(applySelfUpdate(self, installedPath(), sha256OfFile(self), unsigned(parent.processId()),
                                 settings, &error),
                 21);
        QCOMPARE(error, u"Timed out waiting for the previous installer to close."_s);
        QCOMPARE(readFile(installedPath()), kOldInstaller);
        parent.kill();
        parent.waitForFinished();
    }

    void applyReportsFailedCommit()
    {
        const QString self = QCoreApplication::applicationFilePath();
        HandOverSettings settings;
        // The hook moves the install folder away just before the commit, so the result is 22.
        settings.beforeCommit = commitBreaker(true);

        QString error;
        QCOMPARE(applySelfUpdate(self, installedPath(), sha256OfFile(self), 0, settings, &error), 22);
        QCOMPARE(error, u"Could not activate the updated installer."_s);
        restoreInstallDir();
        QCOMPARE(readFile(installedPath()), kOldInstaller);
    }

    // The built installer, copied out of the build tree, runs the copy route as a process of its own.
    void installerRejectsRequest_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // Every row must be refused with exit code 20 and leave the install folder as it was.
        QTest::addColumn<bool>("wrongDigest");
        QTest::addColumn<bool>("runFromTarget");
        QTest::newRow("source is not the running executable") << u"copy"_s << u"target"_s << false << false;
        QTest::newRow("missing source") << u"missing"_s << u"target"_s << false << false;
        QTest::newRow("wrong target name") << u"running"_s << u"Orvane Suite Setup.exe"_s << false << false;
        // The installer copy is placed at installedPath() and started from there, so source and
        // target are the same file.
        QTest::newRow("source is the target") << u"target"_s << u"target"_s << false << true;
        QTest::newRow("digest mismatch") << u"running"_s << u"target"_s << true << false;
    }

    void installerRejectsRequest()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, wrongDigest);
        QFETCH(bool, runFromTarget);

        // The macro gives the built installer's path in the build tree.
        const QString installer = QStringLiteral(ORVANE_INSTALLER_PATH);
        const QString running = runFromTarget ? installedPath() : m_dir->filePath(u"new/orvane-suite-next"_s);
        QVERIFY(QDir().mkpath(m_dir->filePath(u"new"_s)));
        // Removed first because QFile::copy does not overwrite; this matters when running is
        // installedPath(), which init filled.
        QFile::remove(running);
        QVERIFY(QFile::copy(installer, running));
        const QString copy = m_dir->filePath(u"new/copy"_s);
        // Same bytes as the running file but a different file, so that row checks identity rather
        // than content.
        QVERIFY(QFile::copy(installer, copy));
        const QString digest = sha256OfFile(installer);
        // Sixty-four zeros never match the real digest.
        const QString expected = wrongDigest ? QString(64, u'0') : digest;

        // Paths for every name not handled below stay at a file that is never created.
        QString sourcePath = m_dir->filePath(u"new/missing"_s);
        if (source == u"copy"_s)
            sourcePath = copy;
        else if (source == u"running"_s || source == u"target"_s)
            sourcePath = running;
        const QString targetPath =
            target == u"target"_s ? installedPath() : QDir(installDir()).filePath(target);
        // A target under another name gets the old installer content, so the check below has
        // something to compare.
        if (target != u"target"_s)
            QVERIFY(writeFile(targetPath, kOldInstaller));
        const QByteArray targetBefore = readFile(targetPath);
        // Snapshot taken to prove that no file was added or replaced.
        const QStringList filesBefore = QDir(installDir()).entryList(QDir::Files | QDir::Hidden);

        const Run run =
            runProgram(running, {u"--apply-self-update"_s, u"--source"_s, sourcePath, u"--target-installer"_s,
                                 targetPath, u"--expected-sha256"_s, expected, u"--parent-pid"_s, u"0"_s});
        QCOMPARE(run.exitCode, 20);
        if (wrongDigest)
            QCOMPARE(run.err.trimmed(),
                     u"SHA-256 verification failed (expected %1, got %2)."_s.arg(expected, digest));
        else
            QCOMPARE(run.err, QString());
        QVERIFY(readFile(targetPath) == targetBefore);
        QCOMPARE(QDir(installDir()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    }

    void installerReplacesTarget()
    {
        const QString installer = QStringLiteral(ORVANE_INSTALLER_PATH);
        const QString running = m_dir->filePath(u"new/orvane-suite-next"_s);
        QVERIFY(QDir().mkpath(QFileInfo(running).absolutePath()));
        QVERIFY(QFile::copy(installer, running));
        // A parent that has already ended is not waited for.
        QProcess parent;
        // The parent has exited before the hand-over starts, so its id must not cause a wait.
        parent.start(u"sh"_s, {u"-c"_s, u"exit 0"_s});
        QVERIFY(parent.waitForFinished());

        const Run run =
            runProgram(running, {u"--apply-self-update"_s, u"--source"_s, running, u"--target-installer"_s,
                                 installedPath(), u"--expected-sha256"_s, sha256OfFile(running),
                                 u"--parent-pid"_s, QString::number(parent.processId())});
        // Ends the restarted installer before any check can return early and leave it running.
        endProcessesOf(installedPath());
        QCOMPARE(run.exitCode, 0);
        // The restarted installer shares the standard error stream and may write to it; none of
        // the hand-over's own messages may appear.
        QVERIFY2(!run.err.contains(u"installer"_s, Qt::CaseInsensitive), qPrintable(run.err));
        QVERIFY(readFile(installedPath()) == readFile(installer));
        // The replaced installer must still be startable.
        QVERIFY(QFileInfo(installedPath()).isExecutable());
    }

private:
    QString installDir() const { return m_dir->filePath(u"install"_s); }
    QString installedPath() const { return QDir(installDir()).filePath(installerFileName()); }
    QString movedInstallDir() const { return m_dir->filePath(u"install-moved"_s); }

    // Moves the target's folder away before the commit, so the save file has nowhere to land.
    std::function<void()> commitBreaker(bool enabled) const
    {
        // An empty function means copyInstallerFile runs no hook.
        if (!enabled)
            return {};
        // Captures the paths by value, so the hook does not depend on this test object when it
        // runs.
        return [from = installDir(), to = movedInstallDir()] {
            QDir().rename(from, to);
        };
    }

    // Acts only when the folder was moved. It drops any install folder created since then and
    // moves the original back.
    void restoreInstallDir() const
    {
        if (QFileInfo::exists(movedInstallDir())) {
            QDir(installDir()).removeRecursively();
            QVERIFY(QDir().rename(movedInstallDir(), installDir()));
        }
    }

    // Replaced in each init, which deletes the previous test's temporary folder.
    std::unique_ptr<QTemporaryDir> m_dir;
};

int main(int argc, char** argv)
{
    // Checked before the application object and the test run, so a restarted copy only writes its
    // record and exits.
    if (argc > 1 && qstrcmp(argv[1], "--self-update-complete") == 0)
        return recordRestart(argc, argv);
    QCoreApplication application(argc, argv);
    HandOverTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_handover.moc"
