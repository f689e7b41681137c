/*
 * Checks the package writer against the engine's extractor. init writes a fixed tree into a fresh
 * environment. publish lists the tree with packageEntriesOf and writes a zip and its block map
 * with writeBlockPackage. The tests extract that zip and compare the result with the source tree,
 * parse the map, check that two runs give identical bytes, and check that a symbolic link in the
 * tree is refused.
 */
#include "catalog/blockmap.h"
#include "engine/packageextraction.h"
#include "tests/engine/enginetestenvironment.h"
#include "tools/orvane-publish/blockpackage.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Decimal counters separated by spaces, cut to the exact size, so the content is deterministic and
// does not repeat in short cycles.
QByteArray counting(qsizetype size)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes.append(QByteArray::number(i) + ' ');
    bytes.truncate(size);
    return bytes;
}

} // namespace

class TestBlockPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void packageIsAStandardZipOfTheTree();
    void sameTreeGivesSameBytes();
    void linksAreRefused();

private:
    bool publish(const QString& zip, const QString& map);
    QString path(const QString& relative) const { return m_env->path(relative); }

    std::unique_ptr<EngineTestEnvironment> m_env;
    // Covers a multi-block file, non-ASCII path names, an empty file, a file of exactly 65536
    // bytes and an empty folder. The key order matches the order the block map is expected to list
    // them in.
    const TreeSnapshot m_tree{{u"orvane-motion/bin/64bit/orvane-motion.dll"_s, counting(200000)},
                              {u"orvane-motion/données/été.txt"_s, "accents\n"},
                              {u"orvane-motion/empty.txt"_s, {}},
                              {u"orvane-motion/exactly-one-block.bin"_s, counting(65536)},
                              {u"orvane-motion/locale/"_s, {}}};
};

void TestBlockPackage::init()
{
    // Each test gets a fresh scratch folder, so packages from earlier tests never remain.
    m_env = std::make_unique<EngineTestEnvironment>();
    QVERIFY(m_env->isValid());
    QVERIFY(writeTree(path(u"tree"_s), m_tree));
}

bool TestBlockPackage::publish(const QString& zip, const QString& map)
{
    QList<PackageEntry> entries;
    QString error;
    // writeBlockPackage runs only if listing the tree succeeded, and both steps report into the
    // same error string.
    const bool ok = packageEntriesOf(path(u"tree"_s), {}, &entries, &error) &&
                    writeBlockPackage(entries, zip, map, 9, nullptr, &error);
    if (!ok)
        qWarning("%s", qPrintable(error));
    return ok;
}

void TestBlockPackage::packageIsAStandardZipOfTheTree()
{
    const QString zip = path(u"p.zip"_s);
    QVERIFY(publish(zip, path(u"p.json"_s)));
    QString error;
    QVERIFY(QDir().mkpath(path(u"out"_s)));
    QVERIFY2(extractPackage(zip, path(u"out"_s), nullptr, &error), qPrintable(error));
    QCOMPARE(snapshotTree(path(u"out"_s)), m_tree);

    BlockMap map;
    QVERIFY2(parseBlockMap(readFile(path(u"p.json"_s)), QFileInfo(zip).size(), &map, &error),
             qPrintable(error));
    // Four entries, because the empty folder is listed under folders, not files. Index 2 is
    // empty.txt in sorted path order.
    QCOMPARE(map.files.size(), 4);
    QCOMPARE(map.files.at(0).path, u"orvane-motion/bin/64bit/orvane-motion.dll"_s);
    // The 200000-byte file spans four blocks according to the map.
    QCOMPARE(map.files.at(0).blocks.size(), 4);
    QCOMPARE(map.files.at(2).blocks.size(), 0); // the empty file
    QVERIFY(map.folders.contains(u"orvane-motion/locale"_s));
}

void TestBlockPackage::sameTreeGivesSameBytes()
{
    QVERIFY(publish(path(u"a.zip"_s), path(u"a.json"_s)));
    QVERIFY(publish(path(u"b.zip"_s), path(u"b.json"_s)));
    // Publishing the same tree twice must give byte-identical zips and maps.
    QCOMPARE(readFile(path(u"a.zip"_s)), readFile(path(u"b.zip"_s)));
    QCOMPARE(readFile(path(u"a.json"_s)), readFile(path(u"b.json"_s)));
    // No a.zip.part file may remain beside the package after a successful publish.
    QVERIFY(!QFile::exists(path(u"a.zip.part"_s)));
}

void TestBlockPackage::linksAreRefused()
{
    // The link is made inside the written tree. Listing must then fail, naming the link's full
    // path.
    QVERIFY(QFile::link(u"/etc/hostname"_s, path(u"tree/orvane-motion/link"_s)));
    QList<PackageEntry> entries;
    QString error;
    QVERIFY(!packageEntriesOf(path(u"tree"_s), {}, &entries, &error));
    QCOMPARE(error, u"%1 is not a plain file or folder."_s.arg(path(u"tree/orvane-motion/link"_s)));
}

QTEST_GUILESS_MAIN(TestBlockPackage)
#include "tst_blockpackage.moc"
