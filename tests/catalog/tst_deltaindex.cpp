/*
 * Tests the delta index reader and writer, and how a catalog lists its deltas. parseDeltaIndex is
 * given the release digest and the data file size the index must describe, and checks the JSON
 * against both. It fills the DeltaIndex only when every check passes; deltaIndexJson writes the
 * index back out, and re-reading that output gives the same bytes. A table of hostile indexes maps
 * each one to the exact phrase placed inside the fixed error sentence. The last test reads delta
 * references from a catalog and drops the unusable entries without refusing the catalog.
 */
#include "catalog/deltaindex.h"
#include "catalog/manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// kFrom is the digest of the release the deltas start from, and every index built here names it
// unless a row overrides it; kDigest fills each per-file digest, and kDataSize is the data file
// length that offsets and lengths are checked against.
const QString kFrom = QString(64, u'f');
const QString kDigest = QString(64, u'a');
constexpr qint64 kDataSize = 1000;

QJsonObject fileEntry(const QString& path, qint64 offset, qint64 length)
{
    // Base and target sizes and digests are fixed, so only the path and the delta's place in the
    // data file (offset, length) change from entry to entry.
    return {{u"path"_s, path},      {u"baseSize"_s, 5000},  {u"baseSha256"_s, kDigest},
            {u"size"_s, 6000},      {u"sha256"_s, kDigest}, {u"offset"_s, offset},
            {u"length"_s, length},  {u"deltaSha256"_s, kDigest}};
}

// With the defaults the index matches the digest and size that refusesHostileIndexes passes to
// parseDeltaIndex, so each failing row breaks only the rule it names.
QByteArray index(const QJsonArray& files, const QString& from = kFrom, qint64 dataSize = kDataSize)
{
    return QJsonDocument(QJsonObject{{u"fromSha256"_s, from}, {u"dataSize"_s, dataSize}, {u"files"_s, files}})
        .toJson();
}

// A single valid entry for bin/app.exe at bytes 0..100, with one field overwritten, so each row
// breaks exactly one rule.
QJsonArray withChange(const QString& key, const QJsonValue& value)
{
    QJsonObject entry = fileEntry(u"bin/app.exe"_s, 0, 100);
    entry.insert(key, value);
    return {entry};
}

} // namespace

class TestDeltaIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAndWritesAnIndex();
    void refusesHostileIndexes_data();
    void refusesHostileIndexes();
    void catalogNamesTheDeltas();
};

void TestDeltaIndex::readsAndWritesAnIndex()
{
    const QByteArray bytes =
        index({fileEntry(u"bin/app.exe"_s, 0, 100), fileEntry(u"lib/codec.dll"_s, 100, 900)});
    DeltaIndex read;
    QString error;
    QVERIFY2(parseDeltaIndex(bytes, kFrom.toUpper(), kDataSize, &read, &error), qPrintable(error));
    QCOMPARE(read.files.size(), 2);
    QCOMPARE(read.files.at(1).path, u"lib/codec.dll"_s);
    QCOMPARE(read.files.at(1).offset, 100);
    QCOMPARE(read.files.at(1).length, 900);
    QCOMPARE(read.files.at(0).baseSize, 5000);
    QCOMPARE(read.files.at(0).sha256, QByteArray::fromHex(kDigest.toLatin1()));
    DeltaIndex again;
    // Round trip: the written JSON parses again under the same expectations, and writing it a
    // second time gives identical bytes.
    QVERIFY(parseDeltaIndex(deltaIndexJson(read), kFrom, kDataSize, &again));
    QCOMPARE(deltaIndexJson(again), deltaIndexJson(read));
}

void TestDeltaIndex::refusesHostileIndexes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem");

    QTest::newRow("not JSON") << QByteArray("[1,") << u"it is not a JSON object"_s;
    // The index names a starting digest of all 'e', while the parser expects kFrom.
    QTest::newRow("another release") << index({}, QString(64, u'e')) << u"it is for another release"_s;
    QTest::newRow("another data size") << index({}, kFrom, 999) << u"it describes a data file of another size"_s;
    QTest::newRow("path outside")
        << index({fileEntry(u"../evil.dll"_s, 0, 100)})
        << u"the path \"../evil.dll\" would be placed outside the destination folder"_s;
    QTest::newRow("absolute path")
        << index({fileEntry(u"/etc/passwd"_s, 0, 100)})
        << u"the path \"/etc/passwd\" would be placed outside the destination folder"_s;
    // Offset 950 plus length 100 ends at 1050, past the 1000-byte data file.
    QTest::newRow("delta past the end")
        << index(withChange(u"offset"_s, 950)) << u"the delta of \"bin/app.exe\" lies outside the data file"_s;
    QTest::newRow("length past the end")
        << index(withChange(u"length"_s, 2000)) << u"the delta of \"bin/app.exe\" lies outside the data file"_s;
    // A length of 10 lies inside the file, yet it is still refused with the same message as a
    // delta past the end.
    QTest::newRow("length shorter than a header")
        << index(withChange(u"length"_s, 10)) << u"the delta of \"bin/app.exe\" lies outside the data file"_s;
    QTest::newRow("negative offset")
        << index(withChange(u"offset"_s, -1)) << u"the delta of \"bin/app.exe\" lies outside the data file"_s;
    // 1e15 is accepted by JSON as a number, but the parser refuses it as a size.
    QTest::newRow("huge declared size")
        << index(withChange(u"size"_s, 1e15)) << u"the size of \"bin/app.exe\" is out of range"_s;
    QTest::newRow("fractional size")
        << index(withChange(u"baseSize"_s, 10.5)) << u"the size of \"bin/app.exe\" is out of range"_s;
    QTest::newRow("bad digest")
        << index(withChange(u"deltaSha256"_s, u"xyz"_s)) << u"a digest of \"bin/app.exe\" is invalid"_s;
    // a covers bytes 0..99 and b starts at 99, so they share one byte.
    QTest::newRow("overlapping deltas")
        << index({fileEntry(u"a"_s, 0, 100), fileEntry(u"b"_s, 99, 100)})
        << u"two deltas overlap in the data file"_s;
    // Paths are compared without regard to letter case; the message names the later spelling.
    QTest::newRow("same path twice, letter case aside")
        << index({fileEntry(u"bin/App.exe"_s, 0, 100), fileEntry(u"bin/app.exe"_s, 100, 100)})
        << u"the path \"bin/app.exe\" appears twice"_s;
}

void TestDeltaIndex::refusesHostileIndexes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    DeltaIndex read;
    // Preset to 7 so the test can show that a failed parse leaves the output object as it was.
    read.dataSize = 7;
    QString error;
    QVERIFY(!parseDeltaIndex(bytes, kFrom, kDataSize, &read, &error));
    QCOMPARE(error, u"The delta index is invalid: %1."_s.arg(problem));
    QCOMPARE(read.dataSize, 7); // untouched
}

void TestDeltaIndex::catalogNamesTheDeltas()
{
    const QByteArray digest = QByteArray(64, 'B');
    const QByteArray catalog =
        "{\"schema\":2,\"products\":[{\"id\":\"e\",\"name\":\"E\",\"version\":\"2\",\"url\":\"p.zip\","
        "\"installFolder\":\"E\",\"executable\":\"e.exe\",\"deltas\":["
        "{\"fromVersion\":\"1\",\"fromSha256\":\"" + digest + "\",\"url\":\"i.json\",\"size\":120,\"sha256\":\"" +
        digest + "\",\"dataUrl\":\"d.bin\",\"dataSize\":5000},"
        "{\"fromVersion\":\"0\",\"fromSha256\":\"" + digest + "\",\"url\":\"o.json\",\"size\":120,\"sha256\":\"" +
        digest + "\",\"dataSize\":5000},"
        "{\"fromVersion\":\"0\",\"fromSha256\":\"" + digest + "\",\"url\":\"h.json\",\"size\":120,\"sha256\":\"" +
        digest + "\",\"dataUrl\":\"h.bin\",\"dataSize\":1e300}]}]}";
    // Of the three delta entries, the first is complete, the second has no dataUrl, and the third
    // has a dataSize of 1e300.
    const Manifest manifest = parseManifest(catalog);
    QCOMPARE(manifest.products.size(), 1);
    const QList<DeltaReference>& deltas = manifest.products.at(0).deltas;
    // The entries without a data file, or with a size no count holds, are left out; the catalog is
    // still read.
    QCOMPARE(deltas.size(), 1);
    QCOMPARE(deltas.at(0).fromVersion, u"1"_s);
    QCOMPARE(deltas.at(0).fromSha256, QString::fromLatin1(digest.toLower()));
    QCOMPARE(deltas.at(0).dataUrl, u"d.bin"_s);
    QCOMPARE(deltas.at(0).dataSize, 5000);
    // References written with deltaReferencesJson and read back keep their index URL.
    QCOMPARE(readDeltaReferences(deltaReferencesJson(deltas)).at(0).url, u"i.json"_s);
}

QTEST_GUILESS_MAIN(TestDeltaIndex)
#include "tst_deltaindex.moc"
