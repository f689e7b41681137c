/*
 * Tests writeFileTypeIcon, which renders an embedded SVG resource into an ICO file at a target
 * path. Every test writes into one temporary directory kept for the whole run. Each then reads the
 * bytes back and parses the ICO header and directory with the local little-endian helpers. The
 * expected layout is seven 32-bit PNG images from 16 to 256 pixels, stored back to back after the
 * directory. Other cases check the listing of an external icon tool, the replacement of an
 * existing file, and the error text and absence of output on failure.
 */
#include "winshell/fileicon.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace Qt::Literals::StringLiterals;

namespace {

// One 16-byte ICO directory entry, widened to int; width and height are single bytes in the file,
// so a size of 256 is stored as 0.
struct IconEntry
{
    int width = 0;
    int height = 0;
    int colours = 0;
    int reserved = 0;
    int planes = 0;
    int bitCount = 0;
    quint32 size = 0;
    quint32 offset = 0;
};

// Reads at the given offset with no bounds check; the caller must keep the two bytes inside the
// array.
quint16 readUint16(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// Same as readUint16 for four bytes; the caller keeps the read inside the array.
quint32 readUint32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The entry count comes from bytes 4 and 5 of the 6-byte header, and entry i sits at 6 + 16 * i.
// The loop stops before an entry cut off by the end of the data, so a truncated file yields fewer
// entries than its count.
QList<IconEntry> readDirectory(const QByteArray& bytes)
{
    QList<IconEntry> entries;
    const int count = readUint16(bytes, 4);
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= bytes.size(); ++i) {
        const qsizetype at = 6 + 16 * i;
        IconEntry entry;
        entry.width = static_cast<quint8>(bytes.at(at));
        entry.height = static_cast<quint8>(bytes.at(at + 1));
        entry.colours = static_cast<quint8>(bytes.at(at + 2));
        entry.reserved = static_cast<quint8>(bytes.at(at + 3));
        entry.planes = readUint16(bytes, at + 4);
        entry.bitCount = readUint16(bytes, at + 6);
        entry.size = readUint32(bytes, at + 8);
        entry.offset = readUint32(bytes, at + 12);
        entries.append(entry);
    }
    return entries;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, which the callers' size or header
    // comparisons reject before the directory is parsed.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFileIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void container_data();
    void container();
    void readableByIcotool();
    void replacesExistingIcon();
    void failures_data();
    void failures();

private:
    // One directory shared by every test function, so each test writes under its own file name.
    QTemporaryDir m_dir;
};

void TestFileIcon::initTestCase()
{
    // Test mode keeps QStandardPaths lookups away from the user's real locations.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

void TestFileIcon::container_data()
{
    QTest::addColumn<QString>("resource");
    QTest::newRow("title or graphic") << u":/orvane/icons/mime-orvane-motion-title-graphics.svg"_s;
    QTest::newRow("encoder queue") << u":/orvane/icons/mime-orvane-encoder-queue.svg"_s;
    QTest::newRow("project") << u":/orvane/icons/mime-orvane-motion-project.svg"_s;
}

void TestFileIcon::container()
{
    QFETCH(QString, resource);
    // The data tag names the file, so the three rows never overwrite each other.
    const QString target = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".ico"_s);
    // Seeded with a marker: success must leave the error text alone, not clear it.
    QString error = u"untouched"_s;
    QVERIFY(writeFileTypeIcon(resource, target, &error));
    QCOMPARE(error, u"untouched"_s);

    const QByteArray ico = readAll(target);
    // 118 bytes is the 6-byte header plus seven 16-byte entries, so a file no larger than that
    // holds no image data.
    QVERIFY(ico.size() > 118);
    // Reserved 0, type 1 and count 7, each as a little-endian 16-bit word.
    QCOMPARE(ico.left(6), QByteArray::fromHex("000001000700"));

    const QList<IconEntry> entries = readDirectory(ico);
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    QCOMPARE(entries.size(), 7);
    // Images must follow the directory with no gaps: entry 0 starts at 118, entry 1 at 118 plus
    // entry 0's size, and so on.
    quint32 expectedOffset = 118;
    for (int i = 0; i < 7; ++i) {
        const IconEntry& entry = entries.at(i);
        // The directory byte cannot hold 256, so that size is expected as 0.
        const int sizeByte = sizes[i] == 256 ? 0 : sizes[i];
        QCOMPARE(entry.width, sizeByte);
        QCOMPARE(entry.height, sizeByte);
        QCOMPARE(entry.colours, 0);
        QCOMPARE(entry.reserved, 0);
        QCOMPARE(entry.planes, 1);
        QCOMPARE(entry.bitCount, 32);
        QCOMPARE(entry.offset, expectedOffset);
        expectedOffset += entry.size;

        const QByteArray png = ico.mid(entry.offset, entry.size);
        // Each image is stored as PNG, recognised by its fixed 8-byte signature.
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage image = QImage::fromData(png, "PNG");
        QCOMPARE(image.size(), QSize(sizes[i], sizes[i]));
        QVERIFY(image.hasAlphaChannel());
    }
    // The last image ends exactly at the end of the file, so no bytes trail it.
    QCOMPARE(qsizetype(expectedOffset), ico.size());

    // Drawn on a cleared canvas: the page is opaque in the middle and the cut-off corner clear.
    const QImage large = QImage::fromData(ico.mid(entries.last().offset, entries.last().size), "PNG");
    // In the 256-pixel image: first the centre pixel, then the top-right corner.
    QCOMPARE(qAlpha(large.pixel(128, 128)), 255);
    QCOMPARE(qAlpha(large.pixel(255, 0)), 0);
}

void TestFileIcon::readableByIcotool()
{
    const QString icotool = QStandardPaths::findExecutable(u"icotool"_s);
    if (icotool.isEmpty())
        QSKIP("icotool (icoutils) is not installed");
    const QString target = m_dir.filePath(u"icotool.ico"_s);
    QVERIFY(writeFileTypeIcon(u":/orvane/icons/mime-orvane-encoder-queue.svg"_s, target));

    QProcess process;
    process.start(icotool, {u"-l"_s, target});
    // Waits up to 30 seconds; a timeout or a non-zero exit fails the test.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Empty lines are dropped by the split, so seven lines means one per image, in directory
    // order.
    QCOMPARE(lines.size(), 7);
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < 7; ++i) {
        const QString size = QString::number(sizes[i]);
        QVERIFY2(lines.at(i).contains(u"--width="_s + size + u" --height="_s + size),
                 qPrintable(lines.at(i)));
        QVERIFY2(lines.at(i).contains(u"--bit-depth=32"_s), qPrintable(lines.at(i)));
    }
}

void TestFileIcon::replacesExistingIcon()
{
    const QString target = m_dir.filePath(u"existing.ico"_s);
    QFile stale(target);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    // Stale content that the writer must replace, not append to or leave behind.
    stale.write(QByteArray(5000, 'x'));
    stale.close();

    QVERIFY(writeFileTypeIcon(u":/orvane/icons/mime-orvane-motion-project.svg"_s, target));
    const QByteArray ico = readAll(target);
    QCOMPARE(ico.left(6), QByteArray::fromHex("000001000700"));
    const IconEntry last = readDirectory(ico).last();
    // If old bytes survived past the new data, the file would end later than the last image.
    QCOMPARE(qsizetype(last.offset + last.size), ico.size());
}

void TestFileIcon::failures_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");

    const QString missing = u":/orvane/icons/mime-orvane-missing.svg"_s;
    // An existing text file that is not an SVG; it must get the same message as a missing
    // resource.
    const QString notSvg = QDir(QStringLiteral(ORVANE_TEST_DATA_DIR)).filePath(u"CMakeLists.txt"_s);
    // The parent folder is never created, so for this row only the write itself can fail.
    const QString unwritable = m_dir.filePath(u"no-such-folder/icon.ico"_s);
    QTest::newRow("missing resource")
        << missing << m_dir.filePath(u"missing.ico"_s) << u"The embedded file icon is invalid: "_s + missing;
    QTest::newRow("not an SVG") << notSvg << m_dir.filePath(u"notsvg.ico"_s)
                                << u"The embedded file icon is invalid: "_s + notSvg;
    QTest::newRow("target cannot be written")
        << u":/orvane/icons/mime-orvane-encoder-queue.svg"_s << unwritable
        << u"Could not install the file icon: "_s + unwritable;
}

void TestFileIcon::failures()
{
    QFETCH(QString, resource);
    QFETCH(QString, target);
    QFETCH(QString, message);

    QString error;
    QVERIFY(!writeFileTypeIcon(resource, target, &error));
    QCOMPARE(error, message);
    // A failed call leaves no file at the target.
    QVERIFY(!QFile::exists(target));
    // A null error pointer must be accepted and still report failure.
    QVERIFY(!writeFileTypeIcon(resource, target, nullptr));
}

QTEST_MAIN(TestFileIcon)
#include "tst_fileicon.moc"
