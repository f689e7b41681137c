/*
 * Serves scripted HTTPS answers for tests. Each accepted socket gets the certificate of the
 * identity current at accept time, buffers decrypted bytes, and answers every complete request
 * head from a route table keyed by path, with 404 when no route exists. answer() applies byte
 * ranges and conditional 304 replies, then keeps the connection open, writes and closes, or paces
 * the body in timed slices. A false return stops the socket from reading further requests. Routes,
 * identity and the request log are guarded by one mutex, so tests may set and read them from
 * another thread.
 */
#include "tests/support/httpsresponder.h"

#include <QMutexLocker>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {

// Unknown statuses get a placeholder phrase, so the status line is still well-formed.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    case 416:
        return "Range Not Satisfiable";
    default:
        return "Status";
    }
}

QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    // Splitting on \n leaves a trailing \r on each line, which trimmed() removes; the first
    // matching header wins, and a missing header reads as empty.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The part of the body a Range header asks for, as the status, the body and the Content-Range.
void applyRange(const QByteArray& head, TestResponse& response, QByteArray* contentRange)
{
    // An If-Range that matches neither the ETag nor Last-Modified leaves the response untouched,
    // so the whole body goes out with its own status.
    const QByteArray range = headerValue(head, "Range");
    const QByteArray ifRange = headerValue(head, "If-Range");
    if (range.isEmpty() ||
        (!ifRange.isEmpty() && ifRange != response.etag && ifRange != response.lastModified))
        return;
    const qint64 size = response.body.size();
    // The prefix is skipped by length before it is checked; a Range without "bytes=" is still
    // rejected below.
    const QList<QByteArray> bounds = range.mid(qsizetype(qstrlen("bytes="))).split('-');
    const qint64 first = bounds.value(0).toLongLong();
    const qint64 last =
        bounds.value(1).isEmpty() ? size - 1 : std::min(bounds.value(1).toLongLong(), size - 1);
    // For example, with a 1000000-byte body, "bytes=400000-" gives 206, "bytes
    // 400000-999999/1000000" and 600000 bytes, while "bytes=1000000-" gives 416.
    if (!range.startsWith("bytes=") || bounds.size() != 2 || first >= size || last < first) {
        response.status = 416;
        *contentRange = "bytes */" + QByteArray::number(size);
        response.body.clear();
    } else {
        response.status = 206;
        *contentRange = response.contentRange.isEmpty()
                            ? "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                                  QByteArray::number(size)
                            : response.contentRange;
        if (!response.wholeBodyIn206)
            response.body = response.body.mid(first, last - first + 1);
    }
    // The length is recomputed from the final body, which replaces any preset length, including a
    // response marked as having none.
    response.contentLength = response.body.size();
}

bool isNotModified(const QByteArray& head, const TestResponse& response)
{
    // If-None-Match takes precedence over If-Modified-Since, and both compare bytes exactly.
    const QByteArray etag = headerValue(head, "If-None-Match");
    if (!etag.isEmpty())
        return etag == response.etag;
    const QByteArray since = headerValue(head, "If-Modified-Since");
    return !since.isEmpty() && since == response.lastModified;
}

} // namespace

HttpsResponder::HttpsResponder(QObject* parent) : QTcpServer(parent) {}

void HttpsResponder::setRoute(const QByteArray& path, const TestResponse& response)
{
    // Each accessor holds the mutex, because answer() and incomingConnection read and update the
    // same members.
    QMutexLocker locker(&m_mutex);
    m_routes.insert(path, response);
}

void HttpsResponder::clearRoutes()
{
    QMutexLocker locker(&m_mutex);
    m_routes.clear();
}

void HttpsResponder::setIdentity(ServerIdentity identity)
{
    QMutexLocker locker(&m_mutex);
    m_identity = identity;
}

QList<QByteArray> HttpsResponder::requestedPaths() const
{
    QMutexLocker locker(&m_mutex);
    return m_paths;
}

QList<QByteArray> HttpsResponder::requestHeads() const
{
    QMutexLocker locker(&m_mutex);
    return m_heads;
}

int HttpsResponder::connectionCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_connections;
}

void HttpsResponder::clearLog()
{
    QMutexLocker locker(&m_mutex);
    m_paths.clear();
    m_heads.clear();
    // The connection count is reset along with the logged requests.
    m_connections = 0;
}

void HttpsResponder::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    ServerIdentity identity;
    {
        QMutexLocker locker(&m_mutex);
        // The identity is copied under the lock, so changing it affects only connections accepted
        // afterwards.
        identity = m_identity;
        ++m_connections;
    }
    const TestIdentity served = loadTestIdentity(identity);
    socket->setLocalCertificate(served.certificate);
    socket->setPrivateKey(served.key);

    // The shared buffer and the closing flag live as long as the lambda, and so as long as the
    // socket's connection.
    auto request = std::make_shared<QByteArray>();
    auto closing = std::make_shared<bool>(false);
    connect(socket, &QSslSocket::readyRead, this, [this, socket, request, closing] {
        if (*closing) {
            socket->readAll(); // the last answer has gone; anything after it is ignored
            return;
        }
        request->append(socket->readAll());
        // Several requests may arrive in one read. Each head is answered in turn until one answer
        // ends the connection; any bytes after a head are treated as the next request.
        for (qsizetype end = request->indexOf("\r\n\r\n"); end >= 0 && !*closing;
             end = request->indexOf("\r\n\r\n")) {
            const QByteArray head = request->left(end + 4);
            request->remove(0, end + 4);
            *closing = !answer(socket, head);
        }
    });
    // The socket frees itself on disconnect, or on an error that leaves it unconnected.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] {
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
        }
    });
    // The TLS handshake runs first; readyRead then delivers decrypted request bytes.
    socket->startServerEncryption();
}

bool HttpsResponder::answer(QSslSocket* socket, const QByteArray& head)
{
    // The path is the second token of the request line, exactly as sent, query included.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.value(1);

    TestResponse response;
    {
        QMutexLocker locker(&m_mutex);
        m_paths.append(path);
        m_heads.append(head);
        // Every request is logged before the response is chosen, including unrouted and silent
        // ones.
        response = m_routes.value(path, TestResponse::notFound());
    }
    // A silent route writes nothing and holds the connection open; later bytes on it are
    // discarded.
    if (response.silent) {
        return false;
    }
    QByteArray contentRange;
    // Ranges are applied before the conditional check, so a matching validator turns even a 206
    // into a 304.
    if (response.servesRanges)
        applyRange(head, response, &contentRange);
    if (response.conditional && isNotModified(head, response)) {
        response.status = 304;
        response.body.clear();
        // A length of -1 leaves out the Content-Length header.
        response.contentLength = -1;
    }
    // Keep-alive is possible only for complete, unpaced bodies, since cut and sliced bodies end by
    // closing the connection.
    const bool keepAlive = response.keepAlive && response.cutAfter < 0 && response.sliceSize <= 0;

    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                       (response.withoutReason ? QByteArray() : reasonPhrase(response.status)) + "\r\n";
    if (!response.location.isEmpty()) {
        reply += "Location: " + response.location + "\r\n";
    }
    if (!response.contentEncoding.isEmpty()) {
        reply += "Content-Encoding: " + response.contentEncoding + "\r\n";
    }
    if (response.contentLength >= 0) {
        reply += "Content-Length: " + QByteArray::number(response.contentLength) + "\r\n";
    }
    if (!contentRange.isEmpty())
        reply += "Content-Range: " + contentRange + "\r\n";
    if (response.servesRanges)
        reply += "Accept-Ranges: bytes\r\n";
    if (!response.etag.isEmpty())
        reply += "ETag: " + response.etag + "\r\n";
    if (!response.lastModified.isEmpty())
        reply += "Last-Modified: " + response.lastModified + "\r\n";
    if (!response.retryAfter.isEmpty())
        reply += "Retry-After: " + response.retryAfter + "\r\n";
    if (keepAlive) {
        reply += "Connection: keep-alive\r\n\r\n";
        socket->write(reply + response.body);
        return true;
    }
    reply += "Connection: close\r\n\r\n";
    // A cut body still announces its full Content-Length, so the client sees the connection end
    // early.
    const QByteArray body = response.cutAfter >= 0 ? response.body.left(response.cutAfter) : response.body;
    if (response.sliceSize <= 0) {
        socket->write(reply + body);
        // A cut body ends here too, short of its announced length.
        socket->disconnectFromHost();
        return false;
    }
    socket->write(reply);
    // The timer is a child of the socket and goes with it when the socket is deleted.
    auto* pacer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    const auto sendSlice = [socket, pacer, body, sent, slice = response.sliceSize] {
        // The count advances by a full slice even when the last one is shorter; the >= test still
        // ends there. For example, 2000000 bytes in 100000-byte slices means 20 writes.
        socket->write(body.mid(*sent, slice));
        *sent += slice;
        if (*sent >= body.size()) {
            pacer->stop();
            socket->disconnectFromHost();
        }
    };
    connect(pacer, &QTimer::timeout, socket, sendSlice);
    // The first slice goes out at once, and the timer starts only if bytes remain.
    sendSlice();
    if (*sent < body.size()) {
        pacer->start(response.sliceDelayMs);
    }
    // Once this answer is written, no further request is read on this connection.
    return false;
}
