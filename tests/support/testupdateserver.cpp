/*
 * Runs the HTTPS responder and a CONNECT proxy in front of it on a dedicated QThread. Route,
 * identity and log calls are forwarded straight from the test's thread to the responder, whose
 * table and log sit behind its own mutex. The constructor blocks until both servers have tried to
 * listen; a proxy port of zero marks a failed start. startTestUpdateServer trusts the test CA,
 * builds the server and installs its proxy as the application proxy, so every request of the
 * process reaches the responder.
 */
#include "tests/support/testupdateserver.h"

#include "buildconfig.h"
#include "tests/support/connectproxy.h"
#include "tests/support/httpsresponder.h"

#include <QHostAddress>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

TestUpdateServer::TestUpdateServer()
{
    m_thread.setObjectName(u"TestUpdateServer"_s);
    // The context has no parent and lives on the server thread. It parents both servers, so one
    // delete on that thread removes them together.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    // The servers are made on their thread so their sockets belong to it.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_responder = new HttpsResponder(m_context);
            if (!m_responder->listen(QHostAddress::LocalHost)) {
                return;
            }
            // The proxy is given the responder's port, so every tunnel it opens ends at the
            // responder.
            m_proxy = new ConnectProxy(m_responder->serverPort(), m_context);
            if (m_proxy->listen(QHostAddress::LocalHost)) {
                m_proxyPort = m_proxy->serverPort();
            }
        },
        Qt::BlockingQueuedConnection);
}

TestUpdateServer::~TestUpdateServer()
{
    // The servers are deleted on the thread that owns their sockets, and before quit(), while its
    // event loop still runs. The blocking call holds the destructor until that is done.
    QMetaObject::invokeMethod(
        m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool TestUpdateServer::isListening() const
{
    // The proxy port is set only after both servers listen, so it alone tells whether the host is
    // usable.
    return m_proxyPort != 0;
}

QNetworkProxy TestUpdateServer::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, m_proxyPort);
}

void TestUpdateServer::useAsApplicationProxy() const
{
    QNetworkProxy::setApplicationProxy(proxy());
}

void TestUpdateServer::shareWithChildProcesses() const
{
    // The test build of the installer reads this at startup and ignores a missing, unparsable or
    // zero value.
    qputenv("ORVANE_TEST_PROXY_PORT", QByteArray::number(m_proxyPort));
}

QUrl TestUpdateServer::url(const QString& path)
{
    // The host name need not resolve locally: requests go through the proxy, which tunnels them to
    // the responder.
    return QUrl(u"https://"_s + QString::fromUtf8(kUpdateHost) + path);
}

QUrl TestUpdateServer::otherHostUrl(const QString& path)
{
    return QUrl(u"https://"_s + otherTestHost() + path);
}

void TestUpdateServer::setRoute(const QString& path, const TestResponse& response)
{
    m_responder->setRoute(path.toUtf8(), response);
}

void TestUpdateServer::clearRoutes()
{
    m_responder->clearRoutes();
}

void TestUpdateServer::setIdentity(ServerIdentity identity)
{
    m_responder->setIdentity(identity);
}

QList<QByteArray> TestUpdateServer::requestedPaths() const
{
    return m_responder->requestedPaths();
}

QList<QByteArray> TestUpdateServer::requestHeads() const
{
    return m_responder->requestHeads();
}

QList<std::pair<qint64, qint64>> TestUpdateServer::requestedRanges() const
{
    // Only closed ranges match, so "bytes=100-" is not reported. For example, "Range: bytes=0-99"
    // gives (0, 99). The leading \r\n keeps the request line from matching, and header-name case
    // is ignored.
    static const QRegularExpression range(u"\r\nRange: bytes=(\\d+)-(\\d+)\r\n"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    QList<std::pair<qint64, qint64>> ranges;
    for (const QByteArray& head : requestHeads()) {
        // Heads are decoded as Latin-1, so every byte maps to one character and the digits come
        // through unchanged.
        const QRegularExpressionMatch match = range.match(QString::fromLatin1(head));
        if (match.hasMatch())
            ranges.append({match.captured(1).toLongLong(), match.captured(2).toLongLong()});
    }
    return ranges;
}

int TestUpdateServer::connectionCount() const
{
    return m_responder->connectionCount();
}

void TestUpdateServer::clearLog()
{
    m_responder->clearLog();
}

void TestUpdateServer::reset()
{
    m_responder->clearRoutes();
    m_responder->clearLog();
    // UpdateHost is also the identity the responder starts with.
    m_responder->setIdentity(ServerIdentity::UpdateHost);
}

std::unique_ptr<TestUpdateServer> startTestUpdateServer()
{
    // A failure here returns null before any thread is started.
    if (!trustTestCertificateAuthority()) {
        return nullptr;
    }
    auto server = std::make_unique<TestUpdateServer>();
    if (!server->isListening()) {
        return nullptr;
    }
    // The application proxy is installed only once the host is known to listen.
    server->useAsApplicationProxy();
    return server;
}
