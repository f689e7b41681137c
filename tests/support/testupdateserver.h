#pragma once

#include "tests/support/testcertificates.h"
#include "tests/support/testresponse.h"

#include <QList>
#include <QNetworkProxy>
#include <QThread>
#include <QUrl>
#include <memory>
#include <utility>

class ConnectProxy;
class HttpsResponder;

// The update host on loopback for tests: an HTTPS server answering from a route table and a
// CONNECT proxy that sends every host name to it, both on a thread of their own so that a
// blocking download on the test's thread is served. Call useAsApplicationProxy() and
// trustTestCertificateAuthority() before downloading.
class TestUpdateServer
{
public:
    TestUpdateServer();
    ~TestUpdateServer();

    TestUpdateServer(const TestUpdateServer&) = delete;
    TestUpdateServer& operator=(const TestUpdateServer&) = delete;

    bool isListening() const;
    QNetworkProxy proxy() const;
    void useAsApplicationProxy() const;
    // Programs this process starts reach the host too when they are the installer's test build
    // (tests/support/loopbackupdatehost.cpp).
    void shareWithChildProcesses() const;

    // An https URL of the update host with the given path.
    static QUrl url(const QString& path);
    // The same path on the host the OtherHost certificate names.
    static QUrl otherHostUrl(const QString& path);

    void setRoute(const QString& path, const TestResponse& response);
    void clearRoutes();
    void setIdentity(ServerIdentity identity);
    QList<QByteArray> requestedPaths() const;
    QList<QByteArray> requestHeads() const;
    // The closed byte ranges ("Range: bytes=first-last") the requests asked for, as (first, last).
    QList<std::pair<qint64, qint64>> requestedRanges() const;
    // Connections the host accepted since the last reset.
    int connectionCount() const;
    // Forgets the requests made so far; routes and identity stay.
    void clearLog();
    // Routes, log and identity back to their initial state.
    void reset();

private:
    QThread m_thread;
    QObject* m_context = nullptr;
    HttpsResponder* m_responder = nullptr;
    ConnectProxy* m_proxy = nullptr;
    quint16 m_proxyPort = 0;
};

// Trusts the test CA and starts a test update host that every request of this process goes
// to; null when it cannot listen.
std::unique_ptr<TestUpdateServer> startTestUpdateServer();
