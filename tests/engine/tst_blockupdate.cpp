/*
 * Tests updates that download only the changed blocks of a package from a local update server, and
 * the cases where the engine must fall back to the full package. Each test publishes an "old" tree
 * and installs it, then publishes a changed tree with its block map and installs that over the
 * same folder. The server's connection count and requested ranges show what the update fetched.
 * The fallback tests spoil the map, its digest or the served ranges, and expect one named reason
 * and a correct tree. init() gives each test a fresh environment and resets the server, and
 * publish() must run before install() so that the routes exist.
 */
#include "catalog/blockmap.h"
#include "engine/installengine.h"
#include "engine/installjobcontext.h"
#include "engine/installtransaction.h"
#include "tests/engine/enginetestenvironment.h"
#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/blockpackage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kExecutable = u"Orvane Motion.exe"_s;
constexpr qsizetype kKiB = 1024;

// Compressible but not trivially: words from a seeded sequence, as in program files and data.
QByteArray content(int seed, qsizetype size)
{
    // Eight words, so the top three bits of the state pick one of them directly.
    static const char* const words[] = {"frame ", "encode ", "motion ", "layer ",
                                        "key ",   "0x1f ",   "\n",      "vector "};
    QByteArray bytes;
    // The extra 16 bytes cover the longest word plus the one stray byte that the final step can
    // add past size.
    bytes.reserve(size + 16);
    // Spreads the seeds apart before the first step, so seeds 1 and 2 give unrelated sequences;
    // seed 0 starts from state 1.
    quint32 state = quint32(seed) * 2654435761u + 1;
    while (bytes.size() < size) {
        // A linear congruential step; unsigned overflow makes it modulo 2^32.
        state = state * 1664525u + 1013904223u;
        bytes.append(words[state >> 29]);
        // When the low byte is below 40 (40 of 256 values), a byte from bits 8 to 15 is added, so
        // the text is less regular than the words alone.
        if ((state & 0xff) < 40)
            bytes.append(char(state >> 8));
    }
    // The last word usually overshoots the size, so the result is cut to exactly size bytes.
    bytes.truncate(size);
    return bytes;
}

TreeSnapshot baseTree()
{
    // About 3.3 MiB of content: a 300 KiB executable, a 2 MiB library, ten 100 KiB data files, a
    // version file and an empty entry named "docs/".
    TreeSnapshot tree{{kExecutable, content(1, 300 * kKiB)},
                      {u"VERSION.txt"_s, "1.0.0\n"},
                      {u"lib/core.dll"_s, content(2, 2048 * kKiB)},
                      {u"docs/"_s, {}}};
    for (int i = 0; i < 10; ++i)
        tree.insert(u"data/%1.bin"_s.arg(QChar(u'a' + i)), content(10 + i, 100 * kKiB));
    return tree;
}

TreeSnapshot changed(const QString& variant)
{
    // An unknown variant returns the base tree unchanged.
    TreeSnapshot tree = baseTree();
    if (variant == "replaced"_L1) {
        tree[u"data/c.bin"_s] = content(100, 100 * kKiB);
        // h.bin also shrinks from 100 KiB to 90 KiB, so a change of size is covered as well.
        tree[u"data/h.bin"_s] = content(101, 90 * kKiB);
    } else if (variant == "middle"_L1) {
        QByteArray& core = tree[u"lib/core.dll"_s];
        // Replaces 100 KiB at offset 1000 KiB with the same number of new bytes, so the file stays
        // 2048 KiB and only its middle differs.
        core.replace(1000 * kKiB, 100 * kKiB, content(102, 100 * kKiB));
    } else if (variant == "added"_L1) {
        tree.insert(u"data/new.bin"_s, content(103, 150 * kKiB));
    } else if (variant == "version"_L1) {
        tree[u"VERSION.txt"_s] = "1.0.1\n";
    } else if (variant == "repeated"_L1) {
        // One new block at three places, each after other bytes: fetched once, inflated once.
        const QByteArray repeated = content(105, 64 * kKiB);
        tree.insert(u"data/new.bin"_s,
                    content(106, 64 * kKiB) + repeated + content(107, 64 * kKiB) + repeated);
        // other.bin begins with the same 64 KiB, so the repeated content is shared across files
        // too.
        tree.insert(u"data/other.bin"_s, repeated + content(108, 10 * kKiB));
    } else if (variant == "most"_L1) {
        // Replaces the whole 2 MiB library, most of the tree's bytes, which the fallback test
        // expects to count as more than half of the package.
        tree[u"lib/core.dll"_s] = content(104, 2048 * kKiB);
    }
    return tree;
}

// The product's files, without what the installer adds beside them (record, document icons).
TreeSnapshot withoutRecord(TreeSnapshot tree)
{
    // Drops every path that starts with ".orvane-", such as the .orvane-install.json record read
    // by recordedFiles().
    tree.removeIf([](const auto& entry) { return entry.key().startsWith(".orvane-"_L1); });
    return tree;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that is missing or cannot be opened reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The "files" list of the install record, by path.
QMap<QString, QJsonObject> recordedFiles(const QString& installDirectory)
{
    // A missing or malformed record yields an empty array, and so an empty map.
    const QJsonArray files = QJsonDocument::fromJson(readFile(installDirectory + u"/.orvane-install.json"_s))
                                 .object()
                                 .value("files"_L1)
                                 .toArray();
    QMap<QString, QJsonObject> byPath;
    for (const QJsonValue& file : files)
        byPath.insert(file.toObject().value("path"_L1).toString(), file.toObject());
    return byPath;
}

QString sha256Hex(const QByteArray& bytes)
{
    // Lowercase hex, the form given to blockMap.sha256 for the engine's check of the served map.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestBlockUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void updatesFetchOnlyChangedBlocks_data();
    void updatesFetchOnlyChangedBlocks();
    void fallsBackToTheFullPackage_data();
    void fallsBackToTheFullPackage();
    void cancelledDuringTheFetch();
    void keepsWhatTheUserChanged();
    void linkedFolderIsNotTakenOver();

private:
    // The served product together with the raw package and map bytes, so the tests can parse or
    // edit them later.
    struct Release
    {
        Product product;
        QByteArray package;
        QByteArray map;
    };

    QString path(const QString& relative) const { return m_env->path(relative); }
    QString installDir() const { return path(u"LocalAppData/Orvane Suite/Orvane Motion"_s); }
    // Packs the tree (below packageRoot when given) with its block map and serves both.
    Release publish(const QString& name, const TreeSnapshot& tree, const QString& packageRoot = {},
                    BlockFormat format = BlockFormat::Chained);
    void serve(const Release& release, const TestResponse& package);
    void serveMap(const Release& release, const QByteArray& map);
    OperationResult install(const Product& product, const QString& target);

    std::unique_ptr<TestUpdateServer> m_server;
    std::unique_ptr<EngineTestEnvironment> m_env;
    // Every "stage: detail" line from each install() in the current test; init() clears it.
    QStringList m_stages;
};

void TestBlockUpdate::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // One server for the whole run; init() resets it before each test.
    m_server = startTestUpdateServer();
    QVERIFY(m_server);
}

void TestBlockUpdate::init()
{
    m_server->reset();
    m_env = std::make_unique<EngineTestEnvironment>();
    QVERIFY(m_env->isValid());
    m_stages.clear();
}

void TestBlockUpdate::cleanup()
{
    m_env.reset();
}

// Writes the tree under trees/<name>, nested in packageRoot when one is given. It packs the whole
// source folder, so packageRoot becomes a prefix inside the zip. It then builds a product that can
// only be fetched from the server, serving the package with ranges and the map beside it. Any
// failure ends the run through qFatal.
TestBlockUpdate::Release TestBlockUpdate::publish(const QString& name, const TreeSnapshot& tree,
                                                  const QString& packageRoot, BlockFormat format)
{
    const QString source = path(u"trees/"_s + name);
    const QString zip = path(u"packages/"_s + name + u".zip"_s);
    const QString map = path(u"packages/"_s + name + u".blockmap.json"_s);
    QList<PackageEntry> entries;
    QString error;
    if (!writeTree(packageRoot.isEmpty() ? source : QDir(source).filePath(packageRoot), tree) ||
        !QDir().mkpath(path(u"packages"_s)) || !packageEntriesOf(source, {}, &entries, &error) ||
        !writeBlockPackage(entries, zip, map, 6, nullptr, &error, format))
        qFatal("could not publish %s: %s", qPrintable(name), qPrintable(error));

    Release release;
    release.package = readFile(zip);
    release.map = readFile(map);
    release.product = testProduct(u"motion-editor"_s, zip, kExecutable);
    release.product.name = u"Orvane Motion"_s;
    release.product.installFolder = u"Orvane Motion"_s;
    // The version is the release name, so a finished update reports, for example, "Orvane Motion
    // replaced is ready.".
    release.product.version = name;
    release.product.packageRoot = packageRoot;
    // With no local package named, the engine has to take the package from url.
    release.product.package.clear();
    release.product.url = TestUpdateServer::url(u"/orvane-suite/packages/"_s + name + u".zip"_s).toString();
    serve(release, TestResponse::ranged(release.package));
    serveMap(release, release.map);
    return release;
}

void TestBlockUpdate::serve(const Release& release, const TestResponse& package)
{
    m_server->setRoute(QUrl(release.product.url).path(), package);
}

void TestBlockUpdate::serveMap(const Release& release, const QByteArray& map)
{
    // Updates the caller's product so that its map URL, size and digest describe the bytes now
    // served.
    Product& product = const_cast<Product&>(release.product);
    // For example, /orvane-suite/packages/old.zip gives /orvane-suite/packages/old.blockmap.json.
    const QString mapPath = QUrl(product.url).path().replace(u".zip"_s, u".blockmap.json"_s);
    product.blockMap.url = TestUpdateServer::url(mapPath).toString();
    product.blockMap.size = map.size();
    // The digest is taken from the bytes actually served, so a map changed through editMap still
    // matches the catalog and fails only the later check it targets.
    product.blockMap.sha256 = sha256Hex(map);
    m_server->setRoute(mapPath, TestResponse::ranged(map));
}

OperationResult TestBlockUpdate::install(const Product& product, const QString& target)
{
    // A fresh engine for each call, so m_stages gathers the stages of every install in the test,
    // in order.
    InstallEngine engine;
    connect(&engine, &InstallEngine::stageChanged, this,
            [this](const QString&, const QString& stage, const QString& detail) {
                m_stages.append(stage + u": "_s + detail);
            });
    InstallJobContext job(&engine);
    return runInstall(job, product, path(u"packages"_s), target);
}

void TestBlockUpdate::updatesFetchOnlyChangedBlocks_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("packageRoot");
    // When true, the package is written with BlockFormat::Independent instead of Chained.
    QTest::addColumn<bool>("independent");
    QTest::newRow("two files replaced") << u"replaced"_s << QString() << false;
    QTest::newRow("100 KiB changed in the middle of a 2 MiB file") << u"middle"_s << QString() << false;
    QTest::newRow("one file added") << u"added"_s << QString() << false;
    QTest::newRow("only the version changed") << u"version"_s << QString() << false;
    QTest::newRow("files below the package root") << u"replaced"_s << u"orvane-motion"_s << false;
    QTest::newRow("one new block at three places") << u"repeated"_s << QString() << false;
    // Packages of earlier publishers, whose blocks each inflate on their own.
    QTest::newRow("independent blocks, 100 KiB changed in the middle") << u"middle"_s << QString() << true;
    QTest::newRow("independent blocks, one new block at three places") << u"repeated"_s << QString() << true;
}

void TestBlockUpdate::updatesFetchOnlyChangedBlocks()
{
    QFETCH(QString, variant);
    QFETCH(QString, packageRoot);
    QFETCH(bool, independent);
    const BlockFormat format = independent ? BlockFormat::Independent : BlockFormat::Chained;
    const Release old = publish(u"old"_s, baseTree(), packageRoot, format);
    const OperationResult first = install(old.product, installDir());
    QVERIFY2(first.success, qPrintable(first.message));

    const Release next = publish(variant, changed(variant), packageRoot, format);
    // The count is taken after the old install and before the update, so only the update's
    // connections are compared.
    const int connectionsBefore = m_server->connectionCount();
    const OperationResult result = install(next.product, installDir());
    // One connection for the map, one for every range of the package.
    QCOMPARE(m_server->connectionCount() - connectionsBefore, 2);
    QVERIFY2(result.success, qPrintable(result.message));
    QVERIFY2(result.message.contains("The update fetched"_L1), qPrintable(result.message));
    QCOMPARE(m_stages.filter(u"Downloading the full package"_s), QStringList());
    // The same tree as a full install of the new package.
    QVERIFY(install(next.product, path(u"fresh"_s)).success);
    QCOMPARE(withoutRecord(snapshotTree(installDir())), withoutRecord(snapshotTree(path(u"fresh"_s))));
    QCOMPARE(withoutRecord(snapshotTree(installDir())), changed(variant));
    // The digests the update knew from its checks are the record's, as a full install writes them.
    QCOMPARE(recordedFiles(installDir()), recordedFiles(path(u"fresh"_s)));

    // Only the compressed bytes of blocks that are new, over one connection for the package.
    BlockMap oldMap;
    BlockMap newMap;
    QVERIFY(parseBlockMap(old.map, old.package.size(), &oldMap));
    QVERIFY(parseBlockMap(next.map, next.package.size(), &newMap));
    QVERIFY(newMap.format == format);
    // Every block digest of the old release. A new block counts as changed only when its digest is
    // not among them.
    QSet<QByteArray> known;
    for (const PackageFile& file : std::as_const(oldMap.files))
        for (const PackageBlock& block : file.blocks)
            known.insert(block.sha256);
    qint64 changedBytes = 0;
    for (const PackageFile& file : std::as_const(newMap.files))
        for (const PackageBlock& block : file.blocks)
            if (!known.contains(block.sha256))
                changedBytes += block.length;
    QVERIFY(changedBytes > 0);
    qint64 fetched = 0;
    const auto ranges = m_server->requestedRanges();
    for (const auto& [first, last] : ranges)
        fetched += last - first + 1;
    // Allows 10% plus 4096 bytes per range of overhead: with 100000 changed bytes and 3 ranges,
    // the limit is 110000 + 12288 = 122288.
    QVERIFY2(fetched <= changedBytes * 11 / 10 + 4096 * ranges.size(),
             qPrintable(u"fetched %1 for %2 changed"_s.arg(fetched).arg(changedBytes)));
    // Independent of the map, the update must also take less than a quarter of the package.
    QVERIFY(fetched < next.package.size() / 4);
}

void TestBlockUpdate::fallsBackToTheFullPackage_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no map") << u"no map"_s << u"This release has no block map."_s;
    QTest::newRow("Range ignored") << u"no ranges"_s
                                   << u"The update host does not send parts of the package."_s;
    QTest::newRow("lying Content-Range")
        << u"lying range"_s << u"The update host sent the wrong part of the package."_s;
    QTest::newRow("map digest") << u"map digest"_s << u"The block map did not match the signed catalog."_s;
    QTest::newRow("block check") << u"block digest"_s << u"A downloaded block did not match the block map."_s;
    QTest::newRow("file check") << u"file digest"_s << u"A rebuilt file did not match the block map."_s;
    QTest::newRow("hostile map") << u"hostile map"_s
                                 << u"The block map is invalid: two blocks overlap in the package."_s;
    QTest::newRow("most bytes needed") << u"most"_s << u"More than half of the package has changed."_s;
}

void TestBlockUpdate::fallsBackToTheFullPackage()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    const Release old = publish(u"old"_s, baseTree());
    QVERIFY(install(old.product, installDir()).success);

    // Every fault uses the "replaced" release except "most", which needs a release where most
    // bytes differ.
    const QString variant = fault == "most"_L1 ? u"most"_s : u"replaced"_s;
    Release next = publish(variant, changed(variant));
    // Edits the map's first block, or first file, of the replaced data file.
    const auto editMap = [&](const std::function<void(QJsonObject&)>& edit) {
        QJsonObject root = QJsonDocument::fromJson(next.map).object();
        QJsonArray files = root.value("files"_L1).toArray();
        for (qsizetype i = 0; i < files.size(); ++i) {
            QJsonObject file = files.at(i).toObject();
            if (file.value("path"_L1).toString() == "data/c.bin"_L1) {
                edit(file);
                files.replace(i, file);
            }
        }
        root.insert(u"files"_s, files);
        serveMap(next, QJsonDocument(root).toJson(QJsonDocument::Compact));
    };
    // 64 characters, the length of a hex SHA-256, put in place of real digests.
    const QString zeros(64, u'0');
    if (fault == "no map"_L1) {
        next.product.blockMap = {};
    } else if (fault == "no ranges"_L1) {
        // A plain full response that ignores the Range header.
        serve(next, TestResponse::ok(next.package));
    } else if (fault == "lying range"_L1) {
        TestResponse lying = TestResponse::ranged(next.package);
        // The header claims bytes 0-99, whatever range was asked for.
        lying.contentRange = "bytes 0-99/" + QByteArray::number(next.package.size());
        serve(next, lying);
    } else if (fault == "map digest"_L1) {
        // Only the catalog's digest changes, while the served map stays the same.
        next.product.blockMap.sha256 = zeros;
    } else if (fault == "block digest"_L1) {
        editMap([&](QJsonObject& file) {
            QJsonArray blocks = file.value("blocks"_L1).toArray();
            QJsonArray first = blocks.at(0).toArray();
            // Replaces the first field of the first block, which the engine checks against the
            // downloaded bytes.
            first.replace(0, zeros);
            blocks.replace(0, first);
            file.insert(u"blocks"_s, blocks);
        });
    } else if (fault == "file digest"_L1) {
        editMap([&](QJsonObject& file) { file.insert(u"sha256"_s, zeros); });
    } else if (fault == "hostile map"_L1) {
        editMap([&](QJsonObject& file) {
            QJsonArray blocks = file.value("blocks"_L1).toArray();
            QJsonArray second = blocks.at(1).toArray();
            // Copies the first block's second field into the second block; the expected reason
            // shows the engine reads this as two blocks overlapping.
            second.replace(1, blocks.at(0).toArray().at(1));
            blocks.replace(1, second);
            file.insert(u"blocks"_s, blocks);
        });
    }

    const OperationResult result = install(next.product, installDir());
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(result.message, u"Orvane Motion %1 is ready."_s.arg(variant));
    QCOMPARE(m_stages.filter(u"Downloading the full package"_s),
             QStringList{u"download: Downloading the full package. "_s + reason});
    QCOMPARE(withoutRecord(snapshotTree(installDir())), changed(variant));
    // The block fetch leaves no "blocks" folder in tmp.
    QVERIFY(!QDir(path(u"tmp"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains(u"blocks"_s));
    QCOMPARE(leftoverSiblings(installDir()), QStringList());
}

void TestBlockUpdate::cancelledDuringTheFetch()
{
    const Release old = publish(u"old"_s, baseTree());
    QVERIFY(install(old.product, installDir()).success);
    const TreeSnapshot before = snapshotTree(installDir());
    const Release next = publish(u"middle"_s, changed(u"middle"_s));
    TestResponse slow = TestResponse::ranged(next.package);
    // 1 KiB slices every 20 ms slow the package enough for the cancel to land in the middle of the
    // fetch.
    slow.sliceSize = 1024;
    slow.sliceDelayMs = 20;
    serve(next, slow);

    InstallEngine engine;
    InstallJobContext job(&engine);
    // Cancelled once some blocks, past the map, have arrived.
    const qint64 mapSize = next.map.size();
    QObject::connect(&engine, &InstallEngine::progressChanged, &engine,
                     [&job, mapSize](const QString&, qlonglong received, qlonglong) {
                         // received includes the map, so the cancel waits until more than 2 KiB of
                         // package bytes have come.
                         if (received > mapSize + 2048)
                             job.cancelled = true;
                     });
    const OperationResult result = runInstall(job, next.product, path(u"packages"_s), installDir());
    QVERIFY(!result.success);
    QCOMPARE(result.message, u"Installation cancelled."_s);
    // A cancelled update leaves the old installation exactly as it was.
    QCOMPARE(snapshotTree(installDir()), before);
    QCOMPARE(leftoverSiblings(installDir()), QStringList());
}

// Installed files the user changed are read for what they hold, not for what the record says:
// a changed file of the release is still rebuilt right, and a file the user added stays.
void TestBlockUpdate::keepsWhatTheUserChanged()
{
    const Release old = publish(u"old"_s, baseTree());
    QVERIFY(install(old.product, installDir()).success);
    // One file the release changes, one it keeps, each edited at the same size.
    TreeSnapshot edits{{u"data/mine.txt"_s, "notes"}};
    for (const QString& file : {u"lib/core.dll"_s, u"data/a.bin"_s}) {
        edits.insert(file, readFile(installDir() + u'/' + file));
        // Overwriting the first four bytes keeps the size, so the edit can only be seen by reading
        // the content.
        edits[file].replace(0, 4, "EDIT");
    }
    QVERIFY(writeTree(installDir(), edits));

    const Release next = publish(u"middle"_s, changed(u"middle"_s));
    const OperationResult result = install(next.product, installDir());
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(m_stages.filter(u"Downloading the full package"_s), QStringList());
    // Both edited release files must come back as the release has them, with the user's own file
    // kept.
    TreeSnapshot expected = changed(u"middle"_s);
    expected.insert(u"data/mine.txt"_s, "notes");
    QCOMPARE(withoutRecord(snapshotTree(installDir())), expected);
    QVERIFY(install(next.product, path(u"fresh"_s)).success);
    QCOMPARE(recordedFiles(installDir()), recordedFiles(path(u"fresh"_s)));
}

// A folder of the installation that a link replaced leads outside it: the new tree must not take
// the files found there, by hard link or otherwise, even when their content is the release's.
void TestBlockUpdate::linkedFolderIsNotTakenOver()
{
    const Release old = publish(u"old"_s, baseTree());
    QVERIFY(install(old.product, installDir()).success);
    const QString outside = path(u"outside/lib"_s);
    QVERIFY(QDir().mkpath(QFileInfo(outside).path()));
    // Moves the real lib folder out and puts a link in its place, with unchanged content.
    QVERIFY(QDir().rename(installDir() + u"/lib"_s, outside));
    QVERIFY(QFile::link(outside, installDir() + u"/lib"_s));

    const Release next = publish(u"version"_s, changed(u"version"_s));
    const OperationResult result = install(next.product, installDir());
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(withoutRecord(snapshotTree(installDir())), changed(u"version"_s));
    // After the update, lib is a real folder again.
    QVERIFY(!QFileInfo(installDir() + u"/lib"_s).isSymLink());
    // Not the same file on disk, so core.dll was not hard-linked to the copy outside.
    QVERIFY(!std::filesystem::equivalent((installDir() + u"/lib/core.dll"_s).toStdString(),
                                         (outside + u"/core.dll"_s).toStdString()));
    // The files outside keep the old release's bytes.
    QCOMPARE(readFile(outside + u"/core.dll"_s), baseTree().value(u"lib/core.dll"_s));
}

QTEST_GUILESS_MAIN(TestBlockUpdate)
#include "tst_blockupdate.moc"
