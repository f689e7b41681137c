#pragma once

#include <QMutex>
#include <QString>
#include <atomic>

class SelfUpdater;

// What a running download shares with the updater that started it: the cancellation flag and the
// way back to the updater's signals. Both co-own it, so a download that outlives its updater (the
// destructor waits only a bounded time) keeps a valid flag and simply stops reporting once the
// updater has detached.
class SelfUpdateJobContext
{
public:
    explicit SelfUpdateJobContext(SelfUpdater* updater);

    SelfUpdateJobContext(const SelfUpdateJobContext&) = delete;
    SelfUpdateJobContext& operator=(const SelfUpdateJobContext&) = delete;

    std::atomic_bool cancelled{false};

    // Each emits the updater's signal on the calling thread, or nothing once the updater is gone.
    void reportProgress(qint64 received, qint64 total);
    void reportResuming(qint64 offset, bool afterDrop);
    void reportFinished(bool success, const QString& path, const QString& sha256, const QString& message);

    // Called by the updater's destructor: no signal is emitted through this context afterwards.
    // Waits for an emission in progress on another thread to end.
    void detachUpdater();

private:
    QMutex m_mutex;
    SelfUpdater* m_updater = nullptr;
};
