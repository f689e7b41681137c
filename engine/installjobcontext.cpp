#include "engine/installjobcontext.h"

#include "engine/installengine.h"

#include <QMutexLocker>

InstallJobContext::InstallJobContext(InstallEngine* engine) : m_engine(engine) {}

// The lock is held while emitting so that the engine cannot be destroyed in the middle of an
// emission; receivers get queued calls, so the lock is held only for the posting.
void InstallJobContext::reportStage(const QString& productId, const QString& stage, const QString& detail)
{
    const QMutexLocker locker(&m_mutex);
    if (m_engine)
        Q_EMIT m_engine->stageChanged(productId, stage, detail);
}

void InstallJobContext::reportProgress(const QString& productId, qint64 received, qint64 total)
{
    const QMutexLocker locker(&m_mutex);
    if (m_engine)
        Q_EMIT m_engine->progressChanged(productId, received, total);
}

void InstallJobContext::reportFinished(const QString& productId, bool success, const QString& message)
{
    const QMutexLocker locker(&m_mutex);
    if (m_engine)
        Q_EMIT m_engine->finished(productId, success, message);
}

void InstallJobContext::detachEngine()
{
    const QMutexLocker locker(&m_mutex);
    m_engine = nullptr;
}
