// Releases with deltas and updates that use them, for delta.sh.
//
// Usage: orvane-bench-delta PHASE ARGS...
//   synthetic OLD NEW         writes a synthetic pair of product folders: a 40 MB program whose next
//                             build inserts code near its start (moving every later address), a
//                             library with a few functions changed, and assets that stay.
//   publish FOLDER VERSION EXECUTABLE BASE_URL SIGNING_KEY OUT [PREVIOUS_CATALOG]
//                             publishes the product folder as a release into OUT, on top of the
//                             previous release when given (deltas included), as
//                             "orvane-publish release --previous" does.
//   install CA_PEM RELEASE BASE_URL WHICH TARGET
//                             installs (or updates) the release's product: WHICH "new" is the
//                             release itself, "blocks" the same without its deltas, "old" its
//                             newest archive; prints the message.
// CA_PEM is trusted in addition to the system's; every check stays on.
#include "benchmarks/testca.h"
#include "catalog/manifest.h"
#include "engine/installjobcontext.h"
#include "engine/installtransaction.h"
#include "tests/support/syntheticprogram.h"
#include "tools/orvane-publish/release.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int synthetic(const QString& oldFolder, const QString& newFolder)
{
    const QByteArray exe = syntheticProgram(1, 40 << 20);
    QByteArray library = syntheticProgram(2, 8 << 20);
    const QByteArray assets = syntheticProgram(3, 12 << 20);
    bool ok = writeFile(oldFolder + u"/bin/orvane-synthetic"_s, exe) &&
              writeFile(oldFolder + u"/lib/codec.so"_s, library) &&
              writeFile(oldFolder + u"/share/assets.dat"_s, assets) &&
              writeFile(oldFolder + u"/VERSION.txt"_s, "1.0.0\n");
    for (int i = 0; i < 5; ++i) {
        const qsizetype at = (i + 1) * (library.size() / 6);
        library.replace(at, 3000, syntheticProgram(10 + quint32(i), 3000));
    }
    ok = ok && writeFile(newFolder + u"/bin/orvane-synthetic"_s, syntheticNextBuild(exe, 300 * 1024 + 7, 90000, 4)) &&
         writeFile(newFolder + u"/lib/codec.so"_s, library) &&
         writeFile(newFolder + u"/share/assets.dat"_s, assets) &&
         writeFile(newFolder + u"/VERSION.txt"_s, "1.0.1\n");
    return ok ? 0 : 1;
}

int publish(const QStringList& args)
{
    const QString folder = args.at(0);
    const QString version = args.at(1);
    const QString executable = args.at(2);
    const QString out = args.at(5);
    const QJsonObject product{{u"id"_s, u"encoder"_s},
                              {u"name"_s, u"Orvane Encoder"_s},
                              {u"kind"_s, u"benchmark"_s},
                              {u"installFolder"_s, u"Orvane Encoder"_s},
                              {u"executable"_s, executable},
                              {u"archiveLimit"_s, 3},
                              {u"version"_s, version},
                              {u"folder"_s, QFileInfo(folder).absoluteFilePath()},
                              {u"changelog"_s, QJsonObject{{u"entries"_s, QJsonArray{u"Benchmark."_s}}}}};
    const QJsonObject description{{u"suiteVersion"_s, version},
                                  {u"channel"_s, u"Bench"_s},
                                  {u"validityDays"_s, 30},
                                  {u"baseUrl"_s, args.at(3)},
                                  {u"signingKey"_s, QFileInfo(args.at(4)).absoluteFilePath()},
                                  {u"products"_s, QJsonArray{product}}};
    const QString descriptionPath = out + u".description.json"_s;
    if (!writeFile(descriptionPath, QJsonDocument(description).toJson()))
        return 1;
    QString error;
    ReleaseRequest request;
    request.descriptionPath = descriptionPath;
    request.outputFolder = out;
    request.previousCatalog = args.value(6);
    if (!publishRelease(request, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// Every location of the catalog made absolute against where it is served, as the feed loader does.
QString resolved(const QUrl& feed, const QString& url)
{
    return feed.resolved(QUrl(url)).toString();
}

int install(const QStringList& args)
{
    if (!trustCaFile(args.at(0)))
        return 2;

    QFile catalog(QDir(args.at(1)).filePath(QString::fromLatin1(kReleaseCatalogPath)));
    if (!catalog.open(QIODevice::ReadOnly))
        return 2;
    QString error;
    const Manifest manifest = parseManifest(catalog.readAll(), &error);
    if (manifest.products.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QUrl feed = releaseFeedUrl(QUrl(args.at(2)));
    Product product = manifest.products.at(0);
    product.url = resolved(feed, product.url);
    product.blockMap.url = resolved(feed, product.blockMap.url);
    for (DeltaReference& delta : product.deltas) {
        delta.url = resolved(feed, delta.url);
        delta.dataUrl = resolved(feed, delta.dataUrl);
    }
    if (args.at(3) == "blocks"_L1)
        product.deltas.clear();
    if (args.at(3) == "old"_L1) {
        const ProductArchive archive = product.archives.value(0);
        product.version = archive.version;
        product.url = resolved(feed, archive.url);
        product.sha256 = archive.sha256;
        product.size = archive.size;
        product.blockMap = archive.blockMap;
        product.blockMap.url = resolved(feed, archive.blockMap.url);
        product.deltas.clear();
    }
    product.package.clear();
    OperationResult result;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        InstallJobContext job;
        result = runInstall(job, product, {}, args.at(4));
    }));
    worker->start();
    worker->wait();
    std::printf("%s\n", qPrintable(result.message));
    return result.success ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString phase = args.value(0);
    if (phase == "synthetic"_L1 && args.size() == 3)
        return synthetic(args.at(1), args.at(2));
    if (phase == "publish"_L1 && args.size() >= 7)
        return publish(args.mid(1));
    if (phase == "install"_L1 && args.size() == 6)
        return install(args.mid(1));
    std::fprintf(stderr, "usage: orvane-bench-delta synthetic|publish|install ARGS...\n");
    return 2;
}
