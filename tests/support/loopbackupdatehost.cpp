// Linked into the test build of the installer only: when a test names the CONNECT proxy of its
// loopback update host, the program sends every request there and trusts the test CA, so an
// installer the test starts (an elevated copy) reaches the same host as the test.
#include "tests/support/testcertificates.h"

#include <QCoreApplication>
#include <QNetworkProxy>

namespace {

void useLoopbackUpdateHost()
{
    bool ok = false;
    const quint16 port = qEnvironmentVariable("ORVANE_TEST_PROXY_PORT").toUShort(&ok);
    if (!ok || port == 0)
        return;
    trustTestCertificateAuthority();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(useLoopbackUpdateHost)
