#include "transport/downloads.h"

#include "transport/updateendpoint.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// How much the network stack may hold for a reply before it stops reading the socket: memory
// stays bounded whatever the download size. The file download reads with a buffer of the same
// size, so one read empties the reply; every read that finds the reply empty costs a round trip
// to the network thread, and a larger window only adds memory traffic without speeding it up.
constexpr qint64 kReplyBufferSize = 1024 * 1024;

// The floor every new transfer starts with; tests lower the window.
std::atomic<qint64> g_floorWindowMs{60000};
std::atomic<qint64> g_floorBytesPerSecond{1024};

// How often within one window the floor is checked.
constexpr int kFloorChecksPerWindow = 6;

void setError(QString* error, const QString& message)
{
    if (error) {
        *error = message;
    }
}

// The network stack's text for a failed reply. HTTP/2 carries no reason phrase, and a status
// error would otherwise end in "server replied: " with nothing after it.
QString replyErrorText(const QNetworkReply* reply)
{
    const QString text = reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400 &&
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed().isEmpty()) {
        return u"%1 HTTP status %2"_s.arg(text.trimmed()).arg(status.toInt());
    }
    return text;
}

// One GET of an update URL on the calling thread. It holds every redirect to the update policy,
// abandons a transfer that stays below the floor, and tells the network stack's stall timeout
// apart from aborts of its own.
class UpdateTransfer
{
public:
    // A shared manager lets successive transfers use one connection.
    explicit UpdateTransfer(const QNetworkRequest& request, QNetworkAccessManager* shared = nullptr)
        : m_ownManager(shared ? nullptr : std::make_unique<QNetworkAccessManager>()),
          m_reply((shared ? shared : m_ownManager.get())->get(request)), m_floor(transferFloor())
    {
        QObject::connect(m_reply, &QNetworkReply::redirected, m_reply, [this](const QUrl& target) {
            if (isAllowedUpdateUrl(target, &m_refusal)) {
                m_lastProgress = 0; // the next response counts from zero again
                Q_EMIT m_reply->redirectAllowed();
            } else {
                stop(Stop::RefusedRedirect);
            }
        });
        QObject::connect(m_reply, &QNetworkReply::downloadProgress, m_reply, [this](qint64 received, qint64) {
            m_received += std::max<qint64>(0, received - m_lastProgress);
            m_lastProgress = received;
        });

        m_clock.start();
        m_samples.push_back({0, 0});
        const qint64 windowMs = m_floor.window.count();
        m_floorTimer.setInterval(
            std::chrono::milliseconds(std::max<qint64>(1, windowMs / kFloorChecksPerWindow)));
        QObject::connect(&m_floorTimer, &QTimer::timeout, &m_floorTimer, [this] { checkFloor(); });
        m_floorTimer.start();
    }

    ~UpdateTransfer()
    {
        m_reply->disconnect();
        m_reply->deleteLater();
    }

    UpdateTransfer(const UpdateTransfer&) = delete;
    UpdateTransfer& operator=(const UpdateTransfer&) = delete;

    QNetworkReply* reply() const { return m_reply; }

    // Ends the transfer for a reason of the caller's own (a limit, a cancellation).
    void abort() { stop(Stop::Caller); }

    // Runs the event loop until the reply has finished, unless it already has.
    void waitForFinished()
    {
        QEventLoop loop;
        QObject::connect(m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!m_reply->isFinished()) {
            loop.exec();
        }
        m_floorTimer.stop();
    }

    // Why the finished transfer failed, as one sentence; empty when it did not. The caller
    // explains its own aborts before asking.
    QString failure() const
    {
        switch (m_stop) {
        case Stop::RefusedRedirect:
            return m_refusal;
        case Stop::TooSlow:
            return u"Secure download failed: the server sent less than 1 KiB per second for a minute."_s;
        case Stop::Caller:
        case Stop::None:
            break;
        }
        switch (m_reply->error()) {
        case QNetworkReply::NoError:
            return {};
        // Nobody here cancelled: the network stack gave up on a silent server.
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            if (m_stop == Stop::None) {
                return u"Secure download failed: the server sent nothing for %1 seconds."_s.arg(
                    kUpdateTransferTimeoutMs / 1000);
            }
            break;
        default:
            break;
        }
        return u"Secure download failed: %1"_s.arg(replyErrorText(m_reply));
    }

    // A failure that another attempt may not meet: the connection lost or silent, or the
    // transfer below the floor.
    bool isDropped() const
    {
        if (m_stop == Stop::TooSlow)
            return true;
        if (m_stop != Stop::None)
            return false;
        switch (m_reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
        }
    }

private:
    enum class Stop
    {
        None,
        Caller,
        RefusedRedirect,
        TooSlow,
    };

    struct Sample
    {
        qint64 atMs;
        qint64 received;
    };

    void stop(Stop reason)
    {
        if (m_stop == Stop::None) {
            m_stop = reason;
        }
        m_reply->abort();
    }

    // Compares what arrived since the newest sample at least one window old with the floor.
    void checkFloor()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 windowMs = m_floor.window.count();
        m_samples.push_back({now, m_received});
        while (m_samples.size() > 1 && now - m_samples[1].atMs >= windowMs) {
            m_samples.pop_front();
        }
        const Sample& start = m_samples.front();
        const qint64 span = now - start.atMs;
        if (span >= windowMs && (m_received - start.received) * 1000 < m_floor.bytesPerSecond * span) {
            stop(Stop::TooSlow);
        }
    }

    std::unique_ptr<QNetworkAccessManager> m_ownManager;
    QNetworkReply* m_reply;
    const TransferFloor m_floor;
    QTimer m_floorTimer;
    QElapsedTimer m_clock;
    std::deque<Sample> m_samples;
    qint64 m_received = 0;
    qint64 m_lastProgress = 0;
    Stop m_stop = Stop::None;
    QString m_refusal;
};

} // namespace

TransferFloor transferFloor()
{
    return {std::chrono::milliseconds(g_floorWindowMs.load()), g_floorBytesPerSecond.load()};
}

void setTransferFloor(const TransferFloor& floor)
{
    g_floorWindowMs.store(floor.window.count());
    g_floorBytesPerSecond.store(floor.bytesPerSecond);
}

namespace {

// The memory download; with `notFound` given, a 404 answer sets it and counts as no failure.
bool fetchToMemory(const QUrl& url, qint64 limit, QByteArray* out, bool* notFound, QString* error)
{
    if (!out) {
        return false;
    }
    const qsizetype startSize = out->size();
    QString policyError;
    if (!isAllowedUpdateUrl(url, &policyError)) {
        setError(error, policyError);
        return false;
    }

    // No read buffer limit here: the documents are small and the transfer is aborted once past
    // the limit, while a limited buffer has been seen to stall a transfer until its timeout.
    UpdateTransfer transfer(makeUpdateRequest(url));
    QNetworkReply* reply = transfer.reply();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&transfer, reply, out, limit] {
        out->append(reply->readAll());
        if (out->size() > limit) {
            transfer.abort();
        }
    });
    transfer.waitForFinished();
    if (reply->isOpen()) { // an aborted reply is closed and holds nothing more
        out->append(reply->readAll());
    }

    if (out->size() > limit) {
        setError(error, u"The update response exceeded the size limit."_s);
        return false;
    }
    if (notFound && reply->error() == QNetworkReply::ContentNotFoundError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        *notFound = true;
        out->truncate(startSize);
        return true;
    }
    if (const QString failure = transfer.failure(); !failure.isEmpty()) {
        setError(error, failure);
        return false;
    }
    return true;
}

} // namespace

bool downloadToMemory(const QUrl& url, qint64 limit, QByteArray* out, QString* error)
{
    return fetchToMemory(url, limit, out, nullptr, error);
}

bool downloadOptionalToMemory(const QUrl& url, qint64 limit, QByteArray* out, bool* found, QString* error)
{
    bool notFound = false;
    if (!fetchToMemory(url, limit, out, &notFound, error))
        return false;
    if (found)
        *found = !notFound;
    return true;
}

bool downloadToFile(const QUrl& url, const QString& path, qint64 limit, const ProgressCallback& progress,
                    const std::atomic_bool* cancel, QString* error)
{
    QString policyError;
    if (!isAllowedUpdateUrl(url, &policyError)) {
        setError(error, policyError);
        return false;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, u"Could not create the downloaded file."_s);
        return false;
    }

    const auto cancelled = [cancel] {
        return cancel && cancel->load();
    };

    // HTTP/2 in the network stack acknowledges data as it arrives rather than as it is read, so
    // the read buffer limit does not hold back the server: a large file piles up in memory
    // whenever the disk or this thread is slower than the network. HTTP/1.1 keeps it bounded.
    QNetworkRequest request = makeUpdateRequest(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    qint64 received = 0;
    // One buffer for the whole transfer; a write failure is remembered by the save file and
    // surfaces when it is committed. A short read means the reply is empty.
    QByteArray chunk(kReplyBufferSize, Qt::Uninitialized);

    UpdateTransfer transfer(request);
    QNetworkReply* reply = transfer.reply();
    reply->setReadBufferSize(kReplyBufferSize);
    const auto drain = [&] {
        qint64 count = 0;
        do {
            count = reply->isOpen() ? reply->read(chunk.data(), chunk.size()) : 0;
            if (count > 0) {
                received += count;
                file.write(chunk.constData(), count);
            }
        } while (count == chunk.size());
    };

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        drain();
        if (received > limit || cancelled()) {
            transfer.abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [&](qint64 bytesReceived, qint64 bytesTotal) {
                         if (progress) {
                             progress(bytesReceived, bytesTotal);
                         }
                         if (bytesReceived > limit || cancelled()) {
                             transfer.abort();
                         }
                     });
    transfer.waitForFinished();
    drain();

    const bool wasCancelled = cancelled();
    const QString failure = transfer.failure();
    if (wasCancelled || received > limit || !failure.isEmpty()) {
        file.cancelWriting();
        if (wasCancelled) {
            setError(error, u"Download cancelled."_s);
        } else if (received > limit) {
            setError(error, u"The download exceeded the allowed size."_s);
        } else {
            setError(error, failure);
        }
        return false;
    }
    if (!file.commit()) {
        setError(error, u"Could not finalize the downloaded file."_s);
        return false;
    }
    return true;
}

UpdateConnection::UpdateConnection() : m_manager(std::make_unique<QNetworkAccessManager>()) {}

UpdateConnection::~UpdateConnection() = default;

TransferOutcome UpdateConnection::get(const QUrl& url, const StreamedRequest& request, QString* error)
{
    QString policyError;
    if (!isAllowedUpdateUrl(url, &policyError)) {
        setError(error, policyError);
        return TransferOutcome::Failed;
    }

    // HTTP/1.1 for the same reason as downloadToFile: memory stays bounded.
    QNetworkRequest networkRequest = makeUpdateRequest(url);
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    const auto cancelled = [&request] {
        return request.cancel && request.cancel->load();
    };
    UpdateTransfer transfer(networkRequest, m_manager.get());
    QNetworkReply* reply = transfer.reply();
    reply->setReadBufferSize(kReplyBufferSize);
    QByteArray chunk(kReplyBufferSize, Qt::Uninitialized);
    qint64 received = 0;
    bool headChecked = false;
    bool headRefused = false;
    bool bodyRefused = false;

    const auto checkHead = [&] {
        if (!headChecked) {
            headChecked = true;
            ResponseHead head;
            head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            head.contentLength = length.isValid() ? length.toLongLong() : -1;
            head.contentRange = reply->rawHeader("Content-Range");
            head.etag = reply->rawHeader("ETag");
            head.lastModified = reply->rawHeader("Last-Modified");
            headRefused = request.acceptHead && !request.acceptHead(head);
        }
        return !headRefused;
    };
    const auto stopped = [&] {
        return headRefused || bodyRefused || received > request.limit || cancelled();
    };
    const auto drain = [&] {
        if (!checkHead())
            return;
        qint64 count = 0;
        do {
            count = reply->isOpen() ? reply->read(chunk.data(), chunk.size()) : 0;
            if (count <= 0)
                break;
            received += count;
            if (received > request.limit)
                return;
            if (request.body && !request.body(chunk.constData(), count)) {
                bodyRefused = true;
                return;
            }
        } while (count == chunk.size());
    };

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        drain();
        if (stopped())
            transfer.abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 bytes, qint64 total) {
        if (request.progress)
            request.progress(bytes, total);
        if (stopped())
            transfer.abort();
    });
    transfer.waitForFinished();
    if (!stopped())
        drain();
    checkHead(); // an answer without a body

    if (cancelled()) {
        setError(error, u"Download cancelled."_s);
        return TransferOutcome::Cancelled;
    }
    if (headRefused)
        return TransferOutcome::HeadRefused;
    if (bodyRefused)
        return TransferOutcome::BodyRefused;
    if (received > request.limit) {
        setError(error, u"The download exceeded the allowed size."_s);
        return TransferOutcome::OverLimit;
    }
    if (const QString failure = transfer.failure(); !failure.isEmpty()) {
        setError(error, failure);
        return transfer.isDropped() ? TransferOutcome::Dropped : TransferOutcome::Failed;
    }
    return TransferOutcome::Completed;
}
