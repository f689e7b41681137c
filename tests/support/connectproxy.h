#pragma once

#include <QTcpServer>

// A loopback HTTP proxy that answers every CONNECT, whatever host it names, with a tunnel to one
// local port. Set as the application proxy, it routes the update host name to a local server
// without touching name resolution; TLS runs end to end through the tunnel, so certificate
// checks are unaffected. Lives on the thread that creates it.
class ConnectProxy : public QTcpServer
{
    Q_OBJECT

public:
    explicit ConnectProxy(quint16 targetPort, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    quint16 m_targetPort;
};
