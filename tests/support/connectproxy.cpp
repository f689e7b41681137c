/*
 * Accepts each proxy connection and hands it to a Tunnel that owns both sockets. The Tunnel
 * collects bytes until a full request head arrives and refuses anything other than CONNECT with
 * 405. Otherwise it connects to the local target port, answers 200 and copies bytes both ways with
 * bounded buffers. The tunnel deletes itself once both sockets are unconnected.
 */
#include "tests/support/connectproxy.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// Bytes held per direction before reading from the source pauses, so a slow reader never makes
// the proxy buffer a whole transfer.
constexpr qint64 kTunnelBuffer = 1024 * 1024;

// One CONNECT: reads the request, opens the upstream connection, then copies both ways.
class Tunnel : public QObject
{
public:
    // Both sockets are children of the tunnel, so deleting the tunnel closes and frees them.
    Tunnel(qintptr descriptor, quint16 targetPort, QObject* parent)
        : QObject(parent), m_client(new QTcpSocket(this)), m_upstream(new QTcpSocket(this))
    {
        m_client->setSocketDescriptor(descriptor);
        m_targetPort = targetPort;
        connect(m_client, &QTcpSocket::readyRead, this, &Tunnel::clientReadable);
        connect(m_client, &QTcpSocket::disconnected, this, [this] { closeFrom(m_client, m_upstream); });
        connect(m_upstream, &QTcpSocket::connected, this, &Tunnel::upstreamConnected);
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { pump(m_upstream, m_client); });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] { closeFrom(m_upstream, m_client); });
        // An error closes the tunnel only when the upstream socket is left unconnected, as after a
        // refused connection.
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (m_upstream->state() == QAbstractSocket::UnconnectedState) {
                closeFrom(m_upstream, m_client);
            }
        });
        // When one side drains its write buffer, reading from the other side resumes; this, with
        // the read buffer limit, keeps memory bounded.
        connect(m_client, &QTcpSocket::bytesWritten, this, [this] { pump(m_upstream, m_client); });
        connect(m_upstream, &QTcpSocket::bytesWritten, this, [this] { pump(m_client, m_upstream); });
    }

private:
    void clientReadable()
    {
        if (m_open) {
            pump(m_client, m_upstream);
            return;
        }
        // Before the tunnel opens, bytes accumulate here without limit until the blank line ending
        // the head appears.
        m_request += m_client->readAll();
        if (!m_request.contains("\r\n\r\n")) {
            return;
        }
        if (!m_request.startsWith("CONNECT ")) {
            m_client->write("HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n");
            m_client->disconnectFromHost();
            return;
        }
        // The host named in the CONNECT line is ignored; every tunnel leads to the loopback target
        // port.
        m_upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }

    void upstreamConnected()
    {
        m_open = true;
        m_client->setReadBufferSize(kTunnelBuffer);
        m_upstream->setReadBufferSize(kTunnelBuffer);
        m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        // Anything the client sent after the CONNECT head already belongs to the tunnel.
        const qsizetype headEnd = m_request.indexOf("\r\n\r\n") + 4;
        m_upstream->write(m_request.mid(headEnd));
        m_request.clear();
        pump(m_client, m_upstream);
    }

    void pump(QTcpSocket* from, QTcpSocket* to)
    {
        if (!m_open) {
            return;
        }
        // Copying stops once the destination holds a buffer's worth of unwritten bytes; its
        // bytesWritten signal restarts the copy later.
        while (from->bytesAvailable() > 0 && to->bytesToWrite() < kTunnelBuffer) {
            to->write(from->read(kTunnelBuffer));
        }
    }

    // Forwards any unread bytes before closing the other side, so data received just before a
    // disconnect is not lost.
    void closeFrom(QTcpSocket* from, QTcpSocket* to)
    {
        if (m_open && from->bytesAvailable() > 0) {
            to->write(from->readAll());
        }
        if (to->state() != QAbstractSocket::UnconnectedState) {
            to->disconnectFromHost();
        }
        if (m_client->state() == QAbstractSocket::UnconnectedState &&
            m_upstream->state() == QAbstractSocket::UnconnectedState) {
            deleteLater();
        }
    }

    QTcpSocket* m_client;
    QTcpSocket* m_upstream;
    quint16 m_targetPort = 0;
    QByteArray m_request;
    bool m_open = false;
};

} // namespace

ConnectProxy::ConnectProxy(quint16 targetPort, QObject* parent) : QTcpServer(parent), m_targetPort(targetPort)
{}

void ConnectProxy::incomingConnection(qintptr descriptor)
{
    // The tunnel is parented to the server and removes itself with deleteLater when both
    // connections end.
    new Tunnel(descriptor, m_targetPort, this);
}
