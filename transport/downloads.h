#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>

class QUrl;

// Called on the downloading thread with the bytes received so far and the announced total,
// which is -1 while the server has not sent a length.
using ProgressCallback = std::function<void(qint64 received, qint64 total)>;

// A transfer whose average rate over the last `window` stays below `bytesPerSecond` is
// abandoned, so a server that trickles cannot hold an install forever. The floor lies far below
// any real link.
struct TransferFloor
{
    std::chrono::milliseconds window{60000};
    qint64 bytesPerSecond = 1024;
};

TransferFloor transferFloor();
// Tests shorten the window so that a trickle is caught quickly. Transfers already running keep
// the floor they started with.
void setTransferFloor(const TransferFloor& floor);

// Every redirect is held to the update URL policy, and refused with its message. A transfer
// that receives nothing for the transfer timeout, or stays below the transfer floor, fails.

// Blocking GET of an update URL into `out` (appended to). Fails when more than `limit` bytes
// arrive. Runs a local event loop on the calling thread.
bool downloadToMemory(const QUrl& url, qint64 limit, QByteArray* out, QString* error = nullptr);

// The same for a document the host may not have: a 404 answer succeeds with `found` false and
// `out` empty.
bool downloadOptionalToMemory(const QUrl& url, qint64 limit, QByteArray* out, bool* found,
                              QString* error = nullptr);

// Blocking GET of an update URL into `path` through an atomic save file: on success the
// target is replaced whole, on failure or cancellation it keeps what it held before.
// `cancel` is only read, and may be set from another thread at any time.
bool downloadToFile(const QUrl& url, const QString& path, qint64 limit, const ProgressCallback& progress,
                    const std::atomic_bool* cancel, QString* error = nullptr);
