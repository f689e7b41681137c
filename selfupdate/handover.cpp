/*
 * Checks and hands over installer updates. launchSetupUpdate checks a downloaded Setup's digest
 * and starts it detached. applySelfUpdate is the copy route, with steps that each stop at their
 * own exit code: it validates the request, waits for the previous installer to end, copies the
 * source over the target through copyInstallerFile and restarts the target. copyInstallerFile
 * writes through a QSaveFile, so the target changes only when the final commit succeeds and is
 * untouched on every earlier failure.
 */
#include "selfupdate/handover.h"

#include "platform/processwait.h"
#include "selfupdate/handover_p.h"
#include "transport/filedigest.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

namespace {

// applySelfUpdate returns these as the process exit code; the failure codes follow the order in
// which the steps run.
enum HandOverExitCode : int
{
    HandOverSucceeded = 0,
    HandOverRejected = 20,
    HandOverParentStillRunning = 21,
    HandOverCopyFailed = 22,
    HandOverRestartFailed = 23,
};

// Bounds the memory one read takes: a 10 MiB installer is copied as chunks of 4, 4 and 2 MiB.
constexpr qint64 kCopyChunk = 4 * 1024 * 1024;

// Every caller may pass a null error and rely on the return value alone.
void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

// Adds execute to each class that may read and leaves write bits alone: rw-r----- becomes
// rwxr-x---.
QFileDevice::Permissions startablePermissions(QFileDevice::Permissions permissions)
{
    if (permissions & QFileDevice::ReadOwner)
        permissions |= QFileDevice::ExeOwner;
    if (permissions & QFileDevice::ReadGroup)
        permissions |= QFileDevice::ExeGroup;
    if (permissions & QFileDevice::ReadOther)
        permissions |= QFileDevice::ExeOther;
    return permissions;
}

// Started by its absolute path: a relative one would be looked up again from the new working
// folder or along the search path, and could name another file than the one just checked or copied.
bool startDetachedIn(const QString& program, const QStringList& arguments)
{
    const QFileInfo info(program);
    // The working folder is the program's own folder.
    return QProcess::startDetached(info.absoluteFilePath(), arguments, info.absolutePath());
}

} // namespace

QString installerFileName()
{
    // Fixed at build time; applySelfUpdate compares it without regard to letter case.
    return QStringLiteral(ORVANE_INSTALLER_FILE_NAME);
}

bool launchSetupUpdate(const QString& path, const QString& sha256, QString* error)
{
    // Checked right before starting, so a file altered after the download is not run.
    if (!verifyFileSha256(path, sha256, error))
        return false;
    if (!startDetachedIn(path, {u"/UPDATE=1"_s, u"/CLOSEAPPLICATIONS"_s})) {
        setError(error, u"Could not start the verified Orvane Suite Setup update."_s);
        return false;
    }
    return true;
}

int applySelfUpdate(const QString& source, const QString& target, const QString& expectedSha256,
                    unsigned parentPid, QString* error)
{
    // Default settings: the full parent wait and no commit hook.
    return applySelfUpdate(source, target, expectedSha256, parentPid, HandOverSettings(), error);
}

int applySelfUpdate(const QString& source, const QString& target, const QString& expectedSha256,
                    unsigned parentPid, const HandOverSettings& settings, QString* error)
{
    const QFileInfo sourceInfo(source);
    const QFileInfo targetInfo(target);
    // The cheap path checks come first and the digest, which reads the whole file, comes last. The
    // source must be the running executable, and the target must carry the installer's name and
    // must not be the source itself.
    if (!sourceInfo.isFile() || sourceInfo.absoluteFilePath() != QCoreApplication::applicationFilePath() ||
        targetInfo.fileName().compare(installerFileName(), Qt::CaseInsensitive) != 0 ||
        targetInfo.absoluteFilePath() == sourceInfo.absoluteFilePath() ||
        !verifyFileSha256(source, expectedSha256, error))
        return HandOverRejected;

    // Only a timeout stops the copy; any other wait result goes on to replace the target.
    if (waitForProcessExit(parentPid, settings.parentWaitMs) == ProcessWaitResult::TimedOut) {
        setError(error, u"Timed out waiting for the previous installer to close."_s);
        return HandOverParentStillRunning;
    }

    // On failure the save file is never committed, so the target keeps its old content.
    if (!copyInstallerFile(source, target, settings.beforeCommit, error))
        return HandOverCopyFailed;

    // The target already holds the new installer here, so this failure leaves the update in place
    // without a restart.
    if (!startDetachedIn(target, {u"--self-update-complete"_s})) {
        setError(error, u"The installer was updated but could not be restarted."_s);
        return HandOverRestartFailed;
    }
    return HandOverSucceeded;
}

bool copyInstallerFile(const QString& source, const QString& target, QString* error)
{
    return copyInstallerFile(source, target, {}, error);
}

bool copyInstallerFile(const QString& source, const QString& target,
                       const std::function<void()>& beforeCommit, QString* error)
{
    QFile input(source);
    QSaveFile output(target);
    // Read before opening, to choose which permissions below apply.
    const bool targetExisted = QFileInfo::exists(target);
    if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly)) {
        setError(error, u"Could not open installer files for self-update."_s);
        return false;
    }
    // A new file takes the source's permissions. A replaced one keeps its own, and whoever may read
    // it may also start it: the restart runs the new installer from this very file.
    output.setPermissions(targetExisted ? startablePermissions(QFile::permissions(target))
                                        : input.permissions());

    while (!input.atEnd()) {
        const QByteArray chunk = input.read(kCopyChunk);
        // An empty chunk without an error means the source ended before atEnd expected.
        if (chunk.isEmpty()) {
            if (input.error() != QFileDevice::NoError) {
                output.cancelWriting();
                setError(error, u"Could not read the downloaded installer."_s);
                return false;
            }
            break; // the source shrank while being read; what was there is copied
        }
        // A short write cancels the save file, so the partial copy never replaces the target.
        if (output.write(chunk) != chunk.size()) {
            output.cancelWriting();
            setError(error, u"Could not write the updated installer."_s);
            return false;
        }
    }

    // Runs with the temporary file complete, so a commit failure set up here is the only thing
    // that differs.
    if (beforeCommit)
        beforeCommit();
    // The commit puts the written file in place of the target as one step; if it fails, the target
    // is unchanged.
    if (!output.commit()) {
        setError(error, u"Could not activate the updated installer."_s);
        return false;
    }
    return true;
}
