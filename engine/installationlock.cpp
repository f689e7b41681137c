#include "engine/installationlock.h"

#include "engine/treeremoval.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWaitMs = 3000;
// A holder writes its process id right after it made the file; one still unreadable after this
// long was cut short before it could, and no job stands behind it.
constexpr qint64 kUnreadableHolderSeconds = 5 * 60;

// The process id the lock file names; 0 when the file cannot be read as a lock.
qint64 holderOf(const QLockFile& file)
{
    qint64 pid = 0;
    QString host;
    QString application;
    return file.getLockInfo(&pid, &host, &application) ? pid : 0;
}

} // namespace

InstallationLock::InstallationLock(const QString& installDirectory)
    : m_path(installDirectory + u".orvane-lock"_s), m_file(std::make_unique<QLockFile>(m_path))
{
    // A job may run for minutes: only a holder that has ended makes the lock stale, never its age.
    m_file->setStaleLockTime(0);
}

InstallationLock::~InstallationLock() = default;

bool InstallationLock::acquire()
{
    // A folder, a link or anything else but a plain file is no lock a job holds.
    const QFileInfo info(m_path);
    if (isLink(m_path) || (info.exists() && !info.isFile()))
        removeDirectoryTree(m_path);
    if (m_file->tryLock(kWaitMs) || m_file->error() != QLockFile::LockFailedError)
        return true;
    const QDateTime changed = QFileInfo(m_path).lastModified();
    if (holderOf(*m_file) <= 0 && changed.isValid() &&
        changed.secsTo(QDateTime::currentDateTime()) > kUnreadableHolderSeconds) {
        // Removed only when no process holds it (the system's own file lock tells).
        if (m_file->removeStaleLockFile())
            return m_file->tryLock(0) || m_file->error() != QLockFile::LockFailedError;
    }
    return false;
}

QString InstallationLock::busyMessage(const QString& productName) const
{
    const QString lockFile = QDir::toNativeSeparators(m_path);
    if (const qint64 pid = holderOf(*m_file); pid > 0) {
        return u"Another installation of %1 is in progress: process %2 holds the lock file %3."_s.arg(
            productName, QString::number(pid), lockFile);
    }
    return u"Another installation of %1 is in progress: the lock file %2 is held."_s.arg(productName, lockFile);
}
