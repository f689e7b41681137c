#include "tests/support/httpsresponder.h"

#include <QMutexLocker>
#include <QSslSocket>
#include <QTimer>
#include <memory>

namespace {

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
    default:
        return "Status";
    }
}

} // namespace

HttpsResponder::HttpsResponder(QObject* parent) : QTcpServer(parent) {}

void HttpsResponder::setRoute(const QByteArray& path, const TestResponse& response)
{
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

void HttpsResponder::clearLog()
{
    QMutexLocker locker(&m_mutex);
    m_paths.clear();
    m_heads.clear();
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
        identity = m_identity;
    }
    const TestIdentity served = loadTestIdentity(identity);
    socket->setLocalCertificate(served.certificate);
    socket->setPrivateKey(served.key);

    auto request = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, request] {
        if (request->contains("\r\n\r\n")) {
            socket->readAll(); // one request per connection; anything after it is ignored
            return;
        }
        request->append(socket->readAll());
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (end >= 0) {
            answer(socket, request->left(end + 4));
        }
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] {
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
        }
    });
    socket->startServerEncryption();
}

void HttpsResponder::answer(QSslSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.value(1);

    TestResponse response;
    {
        QMutexLocker locker(&m_mutex);
        m_paths.append(path);
        m_heads.append(head);
        response = m_routes.value(path, TestResponse::notFound());
    }
    if (response.silent) {
        return;
    }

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
    reply += "Connection: close\r\n\r\n";
    const QByteArray body = response.cutAfter >= 0 ? response.body.left(response.cutAfter) : response.body;
    if (response.sliceSize <= 0) {
        socket->write(reply + body);
        // A cut body ends here too, short of its announced length.
        socket->disconnectFromHost();
        return;
    }
    socket->write(reply);
    auto* pacer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    const auto sendSlice = [socket, pacer, body, sent, slice = response.sliceSize] {
        socket->write(body.mid(*sent, slice));
        *sent += slice;
        if (*sent >= body.size()) {
            pacer->stop();
            socket->disconnectFromHost();
        }
    };
    connect(pacer, &QTimer::timeout, socket, sendSlice);
    sendSlice();
    if (*sent < body.size()) {
        pacer->start(response.sliceDelayMs);
    }
}
