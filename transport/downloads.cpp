#include "transport/downloads.h"

#include "transport/updateendpoint.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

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

// How many redirects one transfer follows before it gives up.
constexpr int kMaxRedirects = 10;

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One GET of an update URL on the calling thread. It follows redirects itself, each target held
// to the update policy before it is requested, and hands on only the body of the answer that is
// the file: a 2xx status other than 206, not compressed. It abandons a transfer that stays below
// the floor, and tells the network stack's stall timeout apart from aborts of its own.
class UpdateTransfer
{
public:
    // `onBody` reads the file's answer whenever it has data, and once more when the transfer
    // ends; `onProgress` hears that answer's progress. A redirect's or an error's body reaches
    // neither. A shared manager lets successive transfers use one connection. A 206 answer is
    // the file only when the request asked for a range.
    UpdateTransfer(const QNetworkRequest& request, std::function<void(QNetworkReply*)> onBody,
                   std::function<void(qint64, qint64)> onProgress = {}, qint64 readBufferSize = 0,
                   QNetworkAccessManager* shared = nullptr)
        : m_ownManager(shared ? nullptr : std::make_unique<QNetworkAccessManager>()),
          m_manager(shared ? shared : m_ownManager.get()), m_request(request),
          m_onBody(std::move(onBody)), m_onProgress(std::move(onProgress)),
          m_readBufferSize(readBufferSize), m_rangeAsked(request.hasRawHeader("Range")),
          m_conditional(request.hasRawHeader("If-None-Match") || request.hasRawHeader("If-Modified-Since")),
          m_floor(transferFloor())
    {
        m_visited.insert(visitKey(request.url()));
        m_clock.start();
        m_samples.push_back({0, 0});
        const qint64 windowMs = m_floor.window.count();
        m_floorTimer.setInterval(
            std::chrono::milliseconds(std::max<qint64>(1, windowMs / kFloorChecksPerWindow)));
        QObject::connect(&m_floorTimer, &QTimer::timeout, &m_floorTimer, [this] { checkFloor(); });
        m_floorTimer.start();
        get(request.url());
    }

    ~UpdateTransfer() { release(); }

    UpdateTransfer(const UpdateTransfer&) = delete;
    UpdateTransfer& operator=(const UpdateTransfer&) = delete;

    // Ends the transfer for a reason of the caller's own (a limit, a cancellation).
    void abort() { stop(Stop::Caller); }

    // Runs the event loop until the last answer has finished, then hands on what it still holds.
    void waitForFinished()
    {
        if (!m_done) {
            QEventLoop loop;
            m_loop = &loop;
            loop.exec();
            m_loop = nullptr;
        }
        m_floorTimer.stop();
        if (m_accepted && m_reply->isOpen()) // an aborted reply is closed and holds nothing more
            m_onBody(m_reply);
    }

    // Why the finished transfer failed, as one sentence; empty when it did not. The caller
    // explains its own aborts before asking.
    QString failure() const
    {
        switch (m_stop) {
        case Stop::Refused:
            return m_refusal;
        case Stop::TooSlow:
            return u"Secure download failed: the server sent less than 1 KiB per second for a minute."_s;
        case Stop::Caller:
        case Stop::None:
            break;
        }
        switch (m_reply->error()) {
        case QNetworkReply::NoError:
            // A transfer that ended without the file's answer has not delivered the file.
            return m_accepted ? QString() : unexpectedStatus();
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

    // The last answer: the file's, or the one the transfer ended on.
    QNetworkReply* reply() const { return m_reply; }

    // True when the transfer turned the answer down itself (compressed, a bad redirect...).
    bool refusedAnswer() const { return m_stop == Stop::Refused; }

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
        Refused,
        TooSlow,
    };

    struct Sample
    {
        qint64 atMs;
        qint64 received;
    };

    static QString visitKey(const QUrl& url)
    {
        return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    }

    int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    QString unexpectedStatus() const
    {
        const int code = status();
        if (code == 304)
            return u"Secure download failed: the server answered 304 Not Modified, but no cached copy was "
                   u"offered."_s;
        if (code == 206 && !m_rangeAsked)
            return u"Secure download failed: the server answered 206 Partial Content, but the whole file was "
                   u"asked for."_s;
        if (code == 0)
            return u"Secure download failed: the server's answer carried no HTTP status."_s;
        return u"Secure download failed: the server answered HTTP status %1 instead of the file."_s.arg(code);
    }

    void get(const QUrl& url)
    {
        m_url = url;
        QNetworkRequest request = m_request;
        request.setUrl(url);
        m_reply = m_manager->get(request);
        m_reply->setReadBufferSize(m_readBufferSize);
        m_accepted = false;
        m_checked = false;
        m_lastProgress = 0; // each answer counts from zero
        QNetworkReply* reply = m_reply;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { checkAnswer(); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] {
            if (!m_checked)
                checkAnswer();
            if (m_accepted)
                m_onBody(m_reply);
            else if (m_stop == Stop::None)
                m_reply->readAll(); // an error page: read so the connection drains, never handed on
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [this](qint64 received, qint64 total) {
                             m_received += std::max<qint64>(0, received - m_lastProgress);
                             m_lastProgress = received;
                             if (m_accepted && m_onProgress)
                                 m_onProgress(received, total);
                         });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this] {
            if (!m_checked && m_stop == Stop::None && m_reply->error() == QNetworkReply::NoError)
                checkAnswer();
            if (m_reply->isFinished())
                finish();
        });
    }

    // Decides, once the status is known, whether this answer is the file, a redirect to follow,
    // or a failure. Error statuses (400 and above) are left to the network stack's own report.
    void checkAnswer()
    {
        if (m_checked || m_stop != Stop::None)
            return;
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return;
        m_checked = true;
        const int answered = code.toInt();
        if (isRedirectStatus(answered)) {
            follow();
            return;
        }
        if (answered >= 400)
            return;
        if (answered == 304 && m_conditional) {
            m_accepted = true;
            return;
        }
        if (answered / 100 != 2 || (answered == 206 && !m_rangeAsked)) {
            refuse(unexpectedStatus());
            return;
        }
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed();
        if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0) {
            refuse(u"Secure download failed: the server sent the file compressed (%1) although it was asked "
                   u"for as it is stored."_s.arg(QString::fromLatin1(encoding)));
            return;
        }
        m_accepted = true;
    }

    void follow()
    {
        const QByteArray location = m_reply->rawHeader("Location").trimmed();
        const QUrl target = m_url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
        QString policy;
        if (location.isEmpty() || !target.isValid()) {
            refuse(u"Secure download failed: the server answered HTTP status %1 without a valid redirect "
                   u"location."_s.arg(status()));
        } else if (!isAllowedUpdateUrl(target, &policy)) {
            refuse(policy);
        } else if (m_visited.contains(visitKey(target))) {
            refuse(u"Secure download failed: the update host redirected in a loop."_s);
        } else if (m_redirects == kMaxRedirects) {
            refuse(u"Secure download failed: the update host redirected more than %1 times."_s.arg(
                kMaxRedirects));
        } else {
            ++m_redirects;
            m_visited.insert(visitKey(target));
            // The redirect's own body is of no interest; its connection is dropped.
            release();
            get(target);
        }
    }

    void refuse(const QString& message)
    {
        m_refusal = message;
        stop(Stop::Refused);
    }

    void finish()
    {
        m_done = true;
        if (m_loop)
            m_loop->quit();
    }

    void release()
    {
        if (!m_reply)
            return;
        m_reply->disconnect();
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }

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
    QNetworkAccessManager* const m_manager;
    const QNetworkRequest m_request;
    const std::function<void(QNetworkReply*)> m_onBody;
    const std::function<void(qint64, qint64)> m_onProgress;
    const qint64 m_readBufferSize;
    const bool m_rangeAsked;
    // A 304 answers only a request that offered a copy to keep.
    const bool m_conditional;
    QNetworkReply* m_reply = nullptr;
    QUrl m_url;
    QSet<QString> m_visited;
    int m_redirects = 0;
    bool m_checked = false;
    bool m_accepted = false;
    bool m_done = false;
    QEventLoop* m_loop = nullptr;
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
    QString policyError;
    if (!isAllowedUpdateUrl(url, &policyError)) {
        setError(error, policyError);
        return false;
    }

    // No read buffer limit here: the documents are small and the transfer is aborted once past
    // the limit, while a limited buffer has been seen to stall a transfer until its timeout.
    std::optional<UpdateTransfer> transfer;
    transfer.emplace(makeUpdateRequest(url), [&transfer, out, limit](QNetworkReply* reply) {
        out->append(reply->readAll());
        if (out->size() > limit) {
            transfer->abort();
        }
    });
    transfer->waitForFinished();

    if (out->size() > limit) {
        setError(error, u"The update response exceeded the size limit."_s);
        return false;
    }
    // A 404's body is never handed on, so `out` holds nothing of it.
    if (notFound && transfer->reply()->error() == QNetworkReply::ContentNotFoundError &&
        transfer->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        *notFound = true;
        return true;
    }
    if (const QString failure = transfer->failure(); !failure.isEmpty()) {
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
    // Unbuffered: the chunk below is the one buffer the bytes pass through on their way to disk.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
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
    // One buffer for the whole transfer. The network hands data on in pieces of a few KiB; they
    // gather in the buffer and go to the file when it is full, so a write costs one call per MiB
    // rather than one per piece. A write failure is remembered by the save file and surfaces when
    // it is committed.
    QByteArray chunk(kReplyBufferSize, Qt::Uninitialized);
    qint64 filled = 0;
    const auto flush = [&] {
        if (filled > 0)
            file.write(chunk.constData(), filled);
        filled = 0;
    };

    std::optional<UpdateTransfer> transfer;
    const auto drain = [&](QNetworkReply* reply) {
        for (;;) {
            const qint64 count = reply->read(chunk.data() + filled, chunk.size() - filled);
            if (count <= 0)
                break;
            received += count;
            filled += count;
            if (filled < chunk.size())
                break; // the reply is empty
            flush();
        }
        if (received > limit || cancelled()) {
            transfer->abort();
        }
    };
    const auto onProgress = [&](qint64 bytesReceived, qint64 bytesTotal) {
        if (progress) {
            progress(bytesReceived, bytesTotal);
        }
        if (bytesReceived > limit || cancelled()) {
            transfer->abort();
        }
    };
    transfer.emplace(request, drain, onProgress, kReplyBufferSize);
    transfer->waitForFinished();
    flush();

    const bool wasCancelled = cancelled();
    const QString failure = transfer->failure();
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

qint64 retryAfterSeconds(const QByteArray& value, const QDateTime& now, qint64 cap)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    if (number)
        return seconds < 0 ? -1 : std::min(seconds, cap);
    // An HTTP-date, "Sun, 06 Nov 1994 08:49:37 GMT"; a date already past asks for no wait.
    QByteArray date = text;
    if (date.endsWith(" GMT")) {
        date.chop(4);
        date.append(" +0000");
    }
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(date), Qt::RFC2822Date);
    if (!at.isValid())
        return -1;
    return std::clamp<qint64>(now.secsTo(at), 0, cap);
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
    std::optional<UpdateTransfer> transfer;
    QByteArray chunk(kReplyBufferSize, Qt::Uninitialized);
    qint64 received = 0;
    bool headChecked = false;
    bool headRefused = false;
    bool bodyRefused = false;

    const auto checkHead = [&](QNetworkReply* reply) {
        if (!headChecked) {
            headChecked = true;
            ResponseHead head;
            head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            head.contentLength = length.isValid() ? length.toLongLong() : -1;
            head.contentRange = reply->rawHeader("Content-Range");
            head.etag = reply->rawHeader("ETag");
            head.lastModified = reply->rawHeader("Last-Modified");
            head.retryAfter = reply->rawHeader("Retry-After");
            headRefused = request.acceptHead && !request.acceptHead(head);
        }
        return !headRefused;
    };
    const auto stopped = [&] {
        return headRefused || bodyRefused || received > request.limit || cancelled();
    };
    const auto drain = [&](QNetworkReply* reply) {
        if (!checkHead(reply))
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

    const auto onBody = [&](QNetworkReply* reply) {
        if (!stopped())
            drain(reply);
        if (stopped())
            transfer->abort();
    };
    const auto onProgress = [&](qint64 bytes, qint64 total) {
        if (request.progress)
            request.progress(bytes, total);
        if (stopped())
            transfer->abort();
    };
    transfer.emplace(networkRequest, onBody, onProgress, kReplyBufferSize, m_manager.get());
    transfer->waitForFinished();
    // An answer that was not the file (an error status) is judged too; a redirect never is, nor an
    // answer the transfer refused, whose own reason is the one to report.
    const int status = transfer->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && !isRedirectStatus(status) && !transfer->refusedAnswer())
        checkHead(transfer->reply());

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
    if (const QString failure = transfer->failure(); !failure.isEmpty()) {
        setError(error, failure);
        return transfer->isDropped() ? TransferOutcome::Dropped : TransferOutcome::Failed;
    }
    return TransferOutcome::Completed;
}
