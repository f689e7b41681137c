#pragma once

#include <QMutex>
#include <QString>
#include <atomic>

class InstallEngine;

// What a running job shares with the engine that started it: the cancellation flag and the way
// back to the engine's signals. The engine and each of its jobs co-own it, so a job that outlives
// its engine (the engine's destructor waits only a bounded time) keeps a valid flag and simply
// stops reporting once the engine has detached. A context without an engine runs a job silently.
class InstallJobContext
{
public:
    explicit InstallJobContext(InstallEngine* engine = nullptr);

    InstallJobContext(const InstallJobContext&) = delete;
    InstallJobContext& operator=(const InstallJobContext&) = delete;

    std::atomic_bool cancelled{false};

    bool isCancelled() const { return cancelled.load(); }

    // Each emits the engine's signal on the calling thread, or nothing once the engine is gone.
    void reportStage(const QString& productId, const QString& stage, const QString& detail);
    void reportProgress(const QString& productId, qint64 received, qint64 total);
    void reportFinished(const QString& productId, bool success, const QString& message);

    // Called by the engine's destructor: no signal is emitted through this context afterwards.
    // Waits for an emission in progress on another thread to end.
    void detachEngine();

private:
    QMutex m_mutex;
    InstallEngine* m_engine = nullptr;
};
