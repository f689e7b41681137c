// Downloads one update URL with downloadToFile and prints bytes, seconds and MiB/s.
//
// Usage: orvane-bench-download CA_PEM URL OUTPUT
//
// The download runs once, on a thread made with QThread::create, as the install engine runs it,
// with the event dispatcher choice the installer makes at start-up; the process is started the
// same way as the reference tool it is compared with. The URL must reach the server directly
// (download.sh gives the update host a loopback address and port 443 in a private network
// namespace); CA_PEM is added to the trusted set, all checks stay on.
#include "app/startup.h"
#include "benchmarks/testca.h"
#include "transport/downloads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <limits>
#include <memory>

int main(int argc, char* argv[])
{
    usePlainEventDispatcherOnThreads(); // as the installer's start-up does
    retainFreedHeapMemory();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: orvane-bench-download CA_PEM URL OUTPUT\n");
        return 2;
    }

    if (!trustCaFile(args.at(1))) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(1)));
        return 2;
    }

    const QUrl url(args.at(2));
    const QString output = args.at(3);
    bool ok = false;
    QString error;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QThread> worker(QThread::create(
        [&] { ok = downloadToFile(url, output, std::numeric_limits<qint64>::max(), {}, nullptr, &error); }));
    worker->start();
    worker->wait();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const qint64 bytes = QFileInfo(output).size();
    std::printf("%lld %.3f %.1f\n", static_cast<long long>(bytes), seconds,
                double(bytes) / seconds / (1 << 20));
    return 0;
}
