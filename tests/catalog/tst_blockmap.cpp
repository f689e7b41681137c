/*
 * Checks the block-map parser and writer against hand-built JSON: maps of chained or independent
 * 64 KiB blocks, their round trip through blockMapJson, and many malformed or hostile maps that
 * must be refused with one exact message each. The helpers file, block and document build the JSON
 * by concatenating text, so rows can hold what a JSON writer would never emit, such as duplicate
 * members, escaped member names or fields of the wrong type. Every refusal row also checks that
 * the output map was left untouched. A last test reads a catalog product to see which block-map
 * references are kept and which are dropped.
 */
#include "catalog/blockmap.h"
#include "catalog/manifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sixty-four 'a' characters are valid hexadecimal; the parser stores them decoded as 32 bytes,
// which readsAndWritesAMap compares through fromHex.
const QByteArray kDigest = QByteArray(64, 'a');
// The size is given both inside the document and to parseBlockMap; when the two differ the map is
// refused as describing another package.
constexpr qint64 kPackageSize = 1000;

// Builds one file entry with the shared digest; blocks is raw text put between the brackets, so
// callers can pass malformed blocks or none.
QByteArray file(const QByteArray& path, qint64 size, const QByteArray& blocks)
{
    return "{\"path\":\"" + path + "\",\"size\":" + QByteArray::number(size) + ",\"sha256\":\"" + kDigest +
           "\",\"blocks\":[" + blocks + "]}";
}

// A block is a three-element array: digest, offset in the package, and length.
QByteArray block(qint64 offset, qint64 length, const QByteArray& digest = kDigest)
{
    return "[\"" + digest + "\"," + QByteArray::number(offset) + ',' + QByteArray::number(length) + ']';
}

// A map of independent blocks unless another block size member is given.
QByteArray document(const QByteArray& folders, const QByteArray& files, qint64 packageSize = kPackageSize,
                    const QByteArray& blockSize = "65536", const QByteArray& sizeMember = "\"blockSize\"")
{
    // Member order is fixed, with the size member first; passing
    // "65536,\"chainedBlockSize\":65536" as blockSize injects a second size member, and a
    // misspelled sizeMember leaves the map with none.
    return "{" + sizeMember + ":" + blockSize + ",\"packageSize\":" + QByteArray::number(packageSize) +
           ",\"folders\":[" + folders + "],\"files\":[" + files + "]}";
}

// At 70000 bytes, just over 64 KiB, app.exe needs two blocks: 10 to 110 and 110 to 160, which
// touch without overlapping and lie within the 1000-byte package.
const QByteArray kTwoBlocks = file("bin/app.exe", 70000, block(10, 100) + ',' + block(110, 50));

} // namespace

class TestBlockMap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAndWritesAMap_data();
    void readsAndWritesAMap();
    void olderInstallersRefuseChainedBlocks();
    void refusesHostileMaps_data();
    void refusesHostileMaps();
    void refusesTooManyEntries();
    void catalogNamesTheMap();
};

void TestBlockMap::readsAndWritesAMap_data()
{
    QTest::addColumn<QByteArray>("sizeMember");
    QTest::addColumn<bool>("chained");
    QTest::newRow("chained blocks") << QByteArray("\"chainedBlockSize\"") << true;
    QTest::newRow("independent blocks of earlier packages") << QByteArray("\"blockSize\"") << false;
}

void TestBlockMap::readsAndWritesAMap()
{
    QFETCH(QByteArray, sizeMember);
    QFETCH(bool, chained);
    const BlockFormat format = chained ? BlockFormat::Chained : BlockFormat::Independent;
    // Three files: the two-block app.exe, an empty file with no blocks, and a file of exactly
    // 65536 bytes whose one block, 500 to 1000, ends at the last byte of the package.
    const QByteArray bytes = document("\"bin\",\"empty\"",
                                      kTwoBlocks + ',' + file("bin/empty.txt", 0, {}) + ',' +
                                          file("bin/last.dat", 65536, block(500, 500)),
                                      kPackageSize, "65536", sizeMember);
    BlockMap map;
    // The map starts in the other format, so the check below proves the parser sets the format
    // from the size member present rather than keeping the old value.
    map.format = chained ? BlockFormat::Independent : BlockFormat::Chained;
    QString error;
    QVERIFY2(parseBlockMap(bytes, kPackageSize, &map, &error), qPrintable(error));
    QVERIFY(map.format == format);
    QCOMPARE(map.folders, (QStringList{u"bin"_s, u"empty"_s}));
    QCOMPARE(map.files.size(), 3);
    QCOMPARE(map.files.at(0).path, u"bin/app.exe"_s);
    QCOMPARE(map.files.at(0).size, 70000);
    QCOMPARE(map.files.at(0).blocks.size(), 2);
    QCOMPARE(map.files.at(0).blocks.at(1).offset, 110);
    QCOMPARE(map.files.at(0).blocks.at(1).length, 50);
    // The 64-character hex digest is stored as 32 raw bytes.
    QCOMPARE(map.files.at(0).blocks.at(1).sha256, QByteArray::fromHex(kDigest));

    BlockMap again;
    // The written map starts with the same size member the input used, so an independent map from
    // an earlier package is written back as independent.
    QVERIFY(blockMapJson(map).startsWith("{" + sizeMember + ":65536,"));
    QVERIFY(parseBlockMap(blockMapJson(map), kPackageSize, &again, &error));
    QVERIFY(again.format == format);
    // Parsing the written map and writing it again gives identical bytes.
    QCOMPARE(blockMapJson(again), blockMapJson(map));
}

// Installers made before chained blocks take a map whose "blockSize" is 64 KiB and skip members
// they do not know. A map of chained blocks must fail that check, so that they install the full
// package instead of inflating its blocks without the bytes before them.
void TestBlockMap::olderInstallersRefuseChainedBlocks()
{
    BlockMap map;
    map.packageSize = kPackageSize;
    // One 10-byte file with a 5-byte block at offset 0; the map is only written here, never
    // parsed.
    map.files.append({u"bin/app.exe"_s, 10, QByteArray(32, 'x'), {{QByteArray(32, 'y'), 0, 5}}});
    QVERIFY(map.format == BlockFormat::Chained); // what a new map is unless said otherwise
    const QJsonObject root = QJsonDocument::fromJson(blockMapJson(map)).object();
    // The default format writes "chainedBlockSize".
    QVERIFY(root.contains("chainedBlockSize"_L1));
    // With no usable "blockSize" in the written map, an older installer's 64 KiB check fails.
    QVERIFY(!jsonByteCount(root.value("blockSize"_L1)).has_value());
}

void TestBlockMap::refusesHostileMaps_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<qint64>("packageSize");

    // Builds one 10-byte file with the block 0 to 5 at the given path, so only the path can be at
    // fault.
    const auto one = [](const QByteArray& path) {
        return document({}, file(path, 10, block(0, 5)));
    };
    const auto outside = [](const QString& path) {
        return u"the path \"%1\" would be placed outside the destination folder"_s.arg(path);
    };
    QTest::newRow("parent segment") << one("bin/../../evil.dll") << outside(u"bin/../../evil.dll"_s)
                                    << kPackageSize;
    QTest::newRow("absolute") << one("/etc/passwd") << outside(u"/etc/passwd"_s) << kPackageSize;
    QTest::newRow("drive") << one("C:/Windows/x.dll") << outside(u"C:/Windows/x.dll"_s) << kPackageSize;
    // In C++ the text holds two backslashes, which JSON decodes to one, so the path read is
    // bin\x.dll.
    QTest::newRow("backslash") << one("bin\\\\x.dll") << outside(u"bin\\x.dll"_s) << kPackageSize;
    QTest::newRow("dot segment") << one("bin/./x.dll") << outside(u"bin/./x.dll"_s) << kPackageSize;
    QTest::newRow("empty segment") << one("bin//x.dll") << outside(u"bin//x.dll"_s) << kPackageSize;
    QTest::newRow("trailing dot") << one("bin/x.") << outside(u"bin/x."_s) << kPackageSize;
    QTest::newRow("empty path") << one("") << outside(QString()) << kPackageSize;
    // Paths are compared without regard to case, so the second spelling is reported as a
    // duplicate.
    QTest::newRow("same path in another case")
        << document({}, file("App.exe", 10, block(0, 5)) + ',' + file("app.EXE", 10, block(5, 5)))
        << u"the path \"app.EXE\" appears twice"_s << kPackageSize;
    QTest::newRow("file where a folder is needed")
        << document({}, file("bin", 10, block(0, 5)) + ',' + file("bin/x.dll", 10, block(5, 5)))
        << u"the file \"bin\" stands where a folder is needed"_s << kPackageSize;
    QTest::newRow("folder and file of one name") << document("\"bin\"", file("bin", 10, block(0, 5)))
                                                 << u"the path \"bin\" appears twice"_s << kPackageSize;
    // The block of a covers 0 to 50 and the block of b starts at 49, an overlap of one byte.
    QTest::newRow("blocks of two files overlap")
        << document({}, file("a", 10, block(0, 50)) + ',' + file("b", 10, block(49, 5)))
        << u"two blocks overlap in the package"_s << kPackageSize;
    QTest::newRow("blocks of one file overlap")
        << document({}, file("a", 70000, block(0, 50) + ',' + block(0, 50)))
        << u"two blocks overlap in the package"_s << kPackageSize;
    // 990 + 11 = 1001, one byte past a package of 1000.
    QTest::newRow("block past the end") << document({}, file("a", 10, block(990, 11)))
                                        << u"a block of \"a\" lies outside the package"_s << kPackageSize;
    // The offset is a valid whole number, but it lies far beyond the package.
    QTest::newRow("offset beyond any size")
        << document({}, file("a", 10, block(Q_INT64_C(9007199254740000), 5)))
        << u"a block of \"a\" lies outside the package"_s << kPackageSize;
    // Each malformed field of a block is named as what it is.
    const QString badOffset = u"the offset of block 1 of \"a\" is not a whole number from 0 to 2^53"_s;
    const QString badLength = u"the length of block 1 of \"a\" is not a whole number from 1 to 66560"_s;
    const QString badDigest = u"the digest of block 1 of \"a\" is not 64 hexadecimal characters"_s;
    const auto fields = [](const QByteArray& text) {
        return document({}, file("a", 10, "[" + text + "]"));
    };
    QTest::newRow("negative offset") << document({}, file("a", 10, block(-5, 5))) << badOffset
                                     << kPackageSize;
    QTest::newRow("fractional offset") << fields("\"" + kDigest + "\",1.5,5") << badOffset << kPackageSize;
    QTest::newRow("offset as a string") << fields("\"" + kDigest + "\",\"0\",5") << badOffset << kPackageSize;
    QTest::newRow("null offset") << fields("\"" + kDigest + "\",null,5") << badOffset << kPackageSize;
    // 9007199254740994 is 2^53 + 2, just above the stated range.
    QTest::newRow("offset above 2^53")
        << fields("\"" + kDigest + "\",9007199254740994,5") << badOffset << kPackageSize;
    QTest::newRow("empty block") << document({}, file("a", 10, block(0, 0))) << badLength << kPackageSize;
    // The package here is 100000 bytes, so the 70000-byte block fails the length limit and not the
    // package bound.
    QTest::newRow("oversized block") << document({}, file("a", 10, block(0, 70000)), 100000) << badLength
                                     << qint64(100000);
    QTest::newRow("length as a string") << fields("\"" + kDigest + "\",0,\"5\"") << badLength << kPackageSize;
    QTest::newRow("bad block digest")
        << document({}, file("a", 10, block(0, 5, QByteArray(64, 'x')))) << badDigest << kPackageSize;
    QTest::newRow("digest with a space")
        << document({}, file("a", 10, block(0, 5, kDigest.left(63) + ' '))) << badDigest << kPackageSize;
    // The two bytes are the UTF-8 form of a character that Unicode counts as a digit but that is
    // not a hexadecimal character.
    QTest::newRow("digest with an Arabic-Indic digit")
        << document({}, file("a", 10, block(0, 5, kDigest.left(63) + "\xd9\xa3"))) << badDigest
        << kPackageSize;
    QTest::newRow("block of two fields")
        << fields("\"" + kDigest + "\",0")
        << u"block 1 of \"a\" is not a list of a digest, an offset and a length"_s << kPackageSize;
    QTest::newRow("block as an object")
        << document({}, file("a", 10, "{}"))
        << u"block 1 of \"a\" is not a list of a digest, an offset and a length"_s << kPackageSize;
    // Names the publisher refuses, because Windows would not write them as they stand.
    QTest::newRow("device name") << one("bin/aux.json")
                                 << u"the path \"bin/aux.json\" uses the Windows device name \"aux.json\""_s
                                 << kPackageSize;
    // A blank before the extension still counts as a device name.
    QTest::newRow("device name with a blank")
        << one("nul .txt") << u"the path \"nul .txt\" uses the Windows device name \"nul .txt\""_s
        << kPackageSize;
    QTest::newRow("port") << one("COM1") << u"the path \"COM1\" uses the Windows device name \"COM1\""_s
                          << kPackageSize;
    const QString badCharacter = u"holds a character Windows does not allow in names (a control character, a "
                                 u"stream separator or one of < > \" | ? *)"_s;
    QTest::newRow("stream") << one("bin/app.exe:evil") << u"the path \"bin/app.exe:evil\" "_s + badCharacter
                            << kPackageSize;
    // The JSON escape stands for control character 1, which the message shows decoded.
    QTest::newRow("control character")
        << one("bin/a\\u0001b") << u"the path \"bin/a\u0001b\" "_s + badCharacter << kPackageSize;
    // The message cuts the path after 60 characters, "a/" plus 58 b's, and then adds "...".
    QTest::newRow("long path") << one("a/" + QByteArray(1100, 'b'))
                               << u"the path \"a/%1...\" is longer than 1024 characters"_s.arg(
                                      QString(58, u'b'))
                               << kPackageSize;
    QTest::newRow("member given twice")
        << QByteArray("{\"blockSize\":65536,\"packageSize\":1000,\"folders\":[],\"files\":[],\"files\":[" +
                      file("a", 10, block(0, 5)) + "]}")
        << u"the member \"files\" appears twice in one object"_s << kPackageSize;
    QTest::newRow("member given twice, once escaped")
        << document({}, "{\"path\":\"a\",\"p\\u0061th\":\"b\",\"size\":10,\"sha256\":\"" + kDigest +
                            "\",\"blocks\":[" + block(0, 5) + "]}")
        << u"the member \"path\" appears twice in one object"_s << kPackageSize;
    // 70000 bytes need two 64 KiB blocks, but only one is listed.
    QTest::newRow("too few blocks") << document({}, file("a", 70000, block(0, 5)))
                                    << u"\"a\" does not have one block per 64 KiB"_s << kPackageSize;
    // 2^50 bytes is refused for its size, not for its one block.
    QTest::newRow("huge file") << document({}, file("a", Q_INT64_C(1) << 50, block(0, 5)))
                               << u"the size of \"a\" is out of range"_s << kPackageSize;
    // Ten 1-byte blocks cannot fit a 5-byte package; the file size of 10 × 65536 matches one block
    // per 64 KiB, so only the block count is at fault.
    QTest::newRow("more blocks than bytes")
        << document({}, file("a", 10 * 65536, QByteArrayList(10, block(0, 1)).join(',')), 5)
        << u"it lists more blocks than the package can hold"_s << qint64(5);
    QTest::newRow("other block size") << document({}, kTwoBlocks, kPackageSize, "4096")
                                      << u"its block size is not 64 KiB"_s << kPackageSize;
    QTest::newRow("other chained block size")
        << document({}, kTwoBlocks, kPackageSize, "131072", "\"chainedBlockSize\"")
        << u"its block size is not 64 KiB"_s << kPackageSize;
    // Member names are case-sensitive, so "blocksize" gives no block size at all.
    QTest::newRow("no block size") << document({}, kTwoBlocks, kPackageSize, "65536", "\"blocksize\"")
                                   << u"its block size is not 64 KiB"_s << kPackageSize;
    QTest::newRow("both block sizes")
        << document({}, kTwoBlocks, kPackageSize, "65536,\"chainedBlockSize\":65536")
        << u"it gives two block sizes"_s << kPackageSize;
    // The document describes 1001 bytes, while the caller expects 1000.
    QTest::newRow("other package") << document({}, kTwoBlocks, kPackageSize + 1)
                                   << u"it describes a package of another size"_s << kPackageSize;
    QTest::newRow("not an object") << QByteArray("[1,2]") << u"it is not a JSON object"_s << kPackageSize;
}

void TestBlockMap::refusesHostileMaps()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    QFETCH(qint64, packageSize);
    BlockMap map;
    // The value is set before parsing so the last comparison shows that a failing parse writes
    // nothing into the map.
    map.packageSize = 7;
    QString error;
    QVERIFY(!parseBlockMap(bytes, packageSize, &map, &error));
    QCOMPARE(error, u"The block map is invalid: %1."_s.arg(problem));
    QCOMPARE(map.packageSize, 7); // left as it was
}

void TestBlockMap::refusesTooManyEntries()
{
    QByteArrayList folders;
    // The loop runs 0 to 500000 inclusive, giving 500001 folder entries, enough to exceed the
    // parser's entry limit.
    for (int i = 0; i <= 500000; ++i)
        folders.append("\"f" + QByteArray::number(i) + '"');
    BlockMap map;
    QString error;
    QVERIFY(!parseBlockMap(document(folders.join(','), {}), kPackageSize, &map, &error));
    QCOMPARE(error, u"The block map is invalid: it lists too many entries."_s);
}

void TestBlockMap::catalogNamesTheMap()
{
    // An uppercase digest; the comparison below shows the parser stores it lowercased.
    const QByteArray digest = QByteArray(64, 'B');
    const QByteArray product =
        "{\"id\":\"encoder\",\"name\":\"Orvane Encoder\",\"version\":\"2\",\"url\":\"p.zip\","
        "\"installFolder\":\"E\",\"executable\":\"e.exe\",\"blockMap\":{\"url\":\"p.json\","
        "\"size\":123,\"sha256\":\"" +
        digest +
        "\"},\"archives\":[{\"version\":\"1\",\"url\":\"o.zip\","
        "\"size\":5,\"sha256\":\"" +
        digest +
        "\",\"blockMap\":{\"url\":\"o.json\",\"size\":0,"
        "\"sha256\":\"" +
        digest + "\"}}]}";
    QString error;
    // The archive's block-map reference has size 0, which makes it incomplete.
    const Manifest manifest = parseManifest("{\"schema\":2,\"products\":[" + product + "]}", &error);
    QCOMPARE(manifest.products.size(), 1);
    const Product& read = manifest.products.at(0);
    QCOMPARE(read.blockMap.url, u"p.json"_s);
    QCOMPARE(read.blockMap.size, 123);
    QCOMPARE(read.blockMap.sha256, QString::fromLatin1(digest.toLower()));
    // An incomplete reference is dropped; the archive stays and is installed from its package.
    QCOMPARE(read.archives.size(), 1);
    // The incomplete reference is replaced by an empty, invalid one, while the archive itself is
    // kept.
    QVERIFY(!read.archives.at(0).blockMap.isValid());
    QVERIFY(read.archives.at(0).blockMap.url.isEmpty());
}

// No GUI is needed, so only a QCoreApplication is created.
QTEST_GUILESS_MAIN(TestBlockMap)
#include "tst_blockmap.moc"
