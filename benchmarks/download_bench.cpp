// Downloads one update URL with downloadToFile and prints bytes, seconds, MiB/s and the CPU
// seconds the proxy thread used (what the tunnel costs, reported beside the figure).
//
// Usage: orvane-bench-download CA_PEM SERVER_PORT URL OUTPUT
//
// The URL names the update host; a CONNECT proxy on its own thread in this process tunnels it
// to SERVER_PORT on loopback, so the name needs no resolver entry. TLS runs end to end through
// the tunnel with the usual checks against CA_PEM added to the trusted set.
#include "tests/support/connectproxy.h"
#include "transport/downloads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <ctime>
#include <limits>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: orvane-bench-download CA_PEM SERVER_PORT URL OUTPUT\n");
        return 2;
    }

    QFile caFile(args.at(1));
    if (!caFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(1)));
        return 2;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(caFile.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(tls);

    QThread proxyThread;
    auto* proxy = new ConnectProxy(args.at(2).toUShort());
    proxy->moveToThread(&proxyThread);
    proxyThread.start();
    quint16 proxyPort = 0;
    QMetaObject::invokeMethod(
        proxy,
        [proxy, &proxyPort] {
            if (proxy->listen(QHostAddress::LocalHost)) {
                proxyPort = proxy->serverPort();
            }
        },
        Qt::BlockingQueuedConnection);
    if (proxyPort == 0) {
        std::fprintf(stderr, "cannot start the proxy\n");
        return 2;
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxyPort));

    QString error;
    QElapsedTimer timer;
    timer.start();
    const bool ok =
        downloadToFile(QUrl(args.at(3)), args.at(4), std::numeric_limits<qint64>::max(), {}, nullptr, &error);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    double proxySeconds = 0;
    QMetaObject::invokeMethod(
        proxy,
        [proxy, &proxySeconds] {
            timespec cpu{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            proxySeconds = double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
            delete proxy;
        },
        Qt::BlockingQueuedConnection);
    proxyThread.quit();
    proxyThread.wait();

    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const qint64 bytes = QFileInfo(args.at(4)).size();
    std::printf("%lld %.3f %.1f %.3f\n", static_cast<long long>(bytes), seconds,
                double(bytes) / seconds / (1 << 20), proxySeconds);
    return 0;
}
