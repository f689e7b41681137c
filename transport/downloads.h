#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class QDateTime;
class QNetworkAccessManager;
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

// The head of an answer as a streamed transfer's caller sees it, before any of its body.
struct ResponseHead
{
    int status = 0;
    qint64 contentLength = -1; // -1 when not announced
    QByteArray contentRange;
    QByteArray etag;
    QByteArray lastModified;
    QByteArray retryAfter;
};

struct StreamedRequest
{
    // Extra request headers, such as Range and If-Range. A request with If-None-Match or
    // If-Modified-Since takes a 304 answer as complete (with no body); any other request refuses it.
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Judges the answer once its head is in, also for an error status; false ends the transfer.
    // Empty accepts every answer.
    std::function<bool(const ResponseHead&)> acceptHead;
    // Receives the body as it arrives; false ends the transfer (a write failed, say).
    std::function<bool(const char* data, qint64 size)> body;
    ProgressCallback progress;
    const std::atomic_bool* cancel = nullptr;
    qint64 limit = 0; // more body bytes than this end the transfer
};

enum class TransferOutcome
{
    Completed,
    HeadRefused, // acceptHead said no
    BodyRefused, // body said no
    Cancelled,   // "Download cancelled."
    OverLimit,   // "The download exceeded the allowed size."
    Dropped,     // the connection was lost, stalled or stayed below the floor: worth another try
    Failed,      // refused by the policy, a certificate, a redirect or an error status
};

// How long a 429 or 503 answer's Retry-After asks to wait, in seconds from `now`: its
// delta-seconds or HTTP-date, capped at `cap`; -1 when absent or unreadable.
qint64 retryAfterSeconds(const QByteArray& value, const QDateTime& now, qint64 cap = 24 * 3600);

// GETs of update URLs made one after another through one network manager, so that a server that
// keeps its connection open serves them all over that one connection. Every transfer keeps the URL
// policy, the stall rule and the floor of the downloads above and blocks in a local event loop.
class UpdateConnection
{
public:
    UpdateConnection();
    ~UpdateConnection();

    UpdateConnection(const UpdateConnection&) = delete;
    UpdateConnection& operator=(const UpdateConnection&) = delete;

    // *error gets one sentence for Cancelled, OverLimit, Dropped and Failed.
    TransferOutcome get(const QUrl& url, const StreamedRequest& request, QString* error = nullptr);

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};
