#pragma once

#include <QPointer>
#include <QThread>
#include <functional>

// The one-job-per-thread pattern of the install engine and the self-updater. The thread runs no
// event loop of its own and deletes itself through the owner's event loop once it has ended.

// Starts `job` on a new thread owned by `owner` and points `worker` at it; false, and nothing
// started, while `worker` still runs a job.
bool startWorkerThread(QObject* owner, QPointer<QThread>& worker, std::function<void()> job);

// True while `worker` points at a thread that is running.
bool isWorkerRunning(const QPointer<QThread>& worker);

// For the owner's destructor: asks the thread to quit and waits at most 5000 ms. A thread that has
// ended is deleted at once; one still running deletes itself when it ends.
void stopWorkerThread(QPointer<QThread>& worker);
