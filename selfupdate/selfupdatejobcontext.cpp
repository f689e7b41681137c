#include "selfupdate/selfupdatejobcontext.h"

#include "selfupdate/selfupdater.h"

#include <QMutexLocker>

SelfUpdateJobContext::SelfUpdateJobContext(SelfUpdater* updater) : m_updater(updater) {}

// The lock is held while emitting so that the updater cannot be destroyed in the middle of an
// emission; receivers get queued calls, so the lock is held only for the posting.
void SelfUpdateJobContext::reportProgress(qint64 received, qint64 total)
{
    const QMutexLocker locker(&m_mutex);
    if (m_updater)
        Q_EMIT m_updater->progressChanged(received, total);
}

void SelfUpdateJobContext::reportResuming(qint64 offset, bool afterDrop)
{
    const QMutexLocker locker(&m_mutex);
    if (m_updater)
        Q_EMIT m_updater->resuming(offset, afterDrop);
}

void SelfUpdateJobContext::reportFinished(bool success, const QString& path, const QString& sha256,
                                          const QString& message)
{
    const QMutexLocker locker(&m_mutex);
    if (m_updater)
        Q_EMIT m_updater->finished(success, path, sha256, message);
}

void SelfUpdateJobContext::detachUpdater()
{
    const QMutexLocker locker(&m_mutex);
    m_updater = nullptr;
}
