#pragma once

#include "tests/support/testcertificates.h"
#include "tests/support/testresponse.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QTcpServer>

class QSslSocket;

// A minimal HTTPS/1.1 server for tests: one request per connection, answered from a table of
// path -> response. The table, the identity presented and the request log may be used from any
// thread; the server itself lives on the thread that creates it.
class HttpsResponder : public QTcpServer
{
    Q_OBJECT

public:
    explicit HttpsResponder(QObject* parent = nullptr);

    // Paths are matched exactly, query included; unknown paths answer 404.
    void setRoute(const QByteArray& path, const TestResponse& response);
    void clearRoutes();
    void setIdentity(ServerIdentity identity);

    // The request lines' targets and the full request heads, in arrival order.
    QList<QByteArray> requestedPaths() const;
    QList<QByteArray> requestHeads() const;
    // Connections accepted since the log was last cleared.
    int connectionCount() const;
    void clearLog();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // False when the connection is to end after this answer.
    bool answer(QSslSocket* socket, const QByteArray& head);

    mutable QMutex m_mutex;
    QHash<QByteArray, TestResponse> m_routes;
    ServerIdentity m_identity = ServerIdentity::UpdateHost;
    QList<QByteArray> m_paths;
    QList<QByteArray> m_heads;
    int m_connections = 0;
};
