/*
 * Tracks one job thread per QPointer: starting is refused while it runs, a finished thread
 * schedules its own deletion and clears the pointer, and stopping waits a bounded time.
 */
#include "engine/workerthread.h"

#include <QDeadlineTimer>

namespace {

constexpr int kStopWaitMs = 5000;

} // namespace

bool startWorkerThread(QObject* owner, QPointer<QThread>& worker, std::function<void()> job)
{
    if (isWorkerRunning(worker))
        return false;
    QThread* thread = QThread::create(std::move(job));
    worker = thread;
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Only the thread that ended may clear the pointer: a later job may already have replaced it.
    QObject::connect(thread, &QThread::finished, owner, [&worker, thread] {
        if (worker == thread)
            worker = nullptr;
    });
    thread->start(QThread::InheritPriority);
    return true;
}

bool isWorkerRunning(const QPointer<QThread>& worker)
{
    return worker && worker->isRunning();
}

void stopWorkerThread(QPointer<QThread>& worker)
{
    if (!worker)
        return;
    // quit() only ends an event loop, which this thread never runs; the wait lasts until the job
    // returns or the time runs out.
    worker->quit();
    if (worker->wait(QDeadlineTimer(kStopWaitMs)))
        delete worker.data();
}
