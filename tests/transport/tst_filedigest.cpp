/*
 * Tests sha256Hex, which hashes an open QIODevice into hex text, and verifyFileSha256, which
 * hashes a file by path and compares it with an expected digest. Known inputs check the digest
 * text, and files at and just over kDigestReadUnit check reading in several pieces. Failure rows
 * pin each error message and show that the expected value's length is checked before the file is
 * opened. A device that fails mid-stream and a file that opens but cannot be read check that a
 * read error yields no digest. initTestCase writes abc.bin and a folder that the failure rows
 * reuse.
 */
#include "transport/filedigest.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kInvalidMessage = u"A valid SHA-256 value is required."_s;
// Also the message when the file opens but reading it fails.
const QString kOpenMessage = u"Could not open the downloaded file for verification."_s;
// The expected digest of the three-byte content "abc" written to abc.bin.
const QString kAbcDigest = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;

QString mismatchMessage(const QString& expected, const QString& actual)
{
    // Built by concatenation, so an expected value holding %1 or %2 appears as written; the
    // placeholders row relies on that.
    return u"SHA-256 verification failed (expected "_s + expected + u", got "_s + actual + u")."_s;
}

// Serves some bytes, then fails the way a disk error would surface in the middle of a file.
class FailingDevice : public QIODevice
{
public:
    // Opens itself, so it can be passed to sha256Hex straight away.
    explicit FailingDevice(qint64 goodBytes) : m_goodBytes(goodBytes) { open(QIODevice::ReadOnly); }

    // Sequential, so the reader cannot seek and must read on until an error or the end.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Returns -1, an error, rather than 0, so the reader sees a failure instead of a clean
        // end. With kDigestReadUnit + 10 good bytes and one-unit reads, the first two reads
        // succeed and the third fails.
        if (m_goodBytes == 0)
            return -1;
        const qint64 count = qMin(maxSize, m_goodBytes);
        std::memset(data, 'x', static_cast<std::size_t>(count));
        m_goodBytes -= count;
        return count;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_goodBytes;
};

} // namespace

class TestFileDigest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void knownVectors_data();
    void knownVectors();
    void largerThanReadUnit_data();
    void largerThanReadUnit();
    void failures_data();
    void failures();
    void readErrorGivesEmptyDigest();
    void unreadableFileFails();

private:
    // Returns an empty path when the file cannot be written in full; callers check for that.
    QString writeFile(const QString& name, const QByteArray& content);

    // One folder for all tests, created with the object and removed when it is destroyed.
    QTemporaryDir m_dir;
};

QString TestFileDigest::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

void TestFileDigest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // abc.bin and the folder serve the failure rows.
    QVERIFY(!writeFile(u"abc.bin"_s, "abc").isEmpty());
    QVERIFY(QDir(m_dir.path()).mkdir(u"folder"_s));
}

void TestFileDigest::knownVectors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("digest");

    QTest::newRow("empty") << QByteArray()
                           << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
    QTest::newRow("abc") << QByteArray("abc") << kAbcDigest;
    // 56 bytes, which padding pushes into a second 64-byte block.
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << u"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"_s;
    QTest::newRow("million a") << QByteArray(1000000, 'a')
                               << u"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"_s;
}

void TestFileDigest::knownVectors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, digest);

    // The data tag names the file, so each row writes its own.
    const QString path = writeFile(QString::fromLatin1(QTest::currentDataTag()), content);
    QVERIFY(!path.isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(sha256Hex(file), digest);

    // Success leaves the message alone, whatever the case of the expected digest.
    QString error = u"untouched"_s;
    QVERIFY(verifyFileSha256(path, digest, &error));
    // An upper-case expected digest is accepted too.
    QVERIFY(verifyFileSha256(path, digest.toUpper(), &error));
    QCOMPARE(error, u"untouched"_s);
}

void TestFileDigest::largerThanReadUnit_data()
{
    QTest::addColumn<qint64>("size");

    // Exactly one unit, one byte more, and two units with a tail.
    QTest::newRow("one unit") << kDigestReadUnit;
    QTest::newRow("one unit plus one") << kDigestReadUnit + 1;
    QTest::newRow("two units plus a tail") << 2 * kDigestReadUnit + 4097;
}

void TestFileDigest::largerThanReadUnit()
{
    QFETCH(qint64, size);

    QByteArray content(static_cast<qsizetype>(size), Qt::Uninitialized);
    // Seeded with the size, so each row's bytes are the same on every run.
    QRandomGenerator generator(static_cast<quint32>(size));
    for (char& byte : content)
        byte = static_cast<char>(generator.generate());
    const QString path = writeFile(u"large.bin"_s, content);
    QVERIFY(!path.isEmpty());

    const QString reference =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    QFile file(path);
    // Unbuffered, so reads reach the file directly.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(sha256Hex(file), reference);
    QVERIFY(verifyFileSha256(path, reference));
}

void TestFileDigest::failures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("message");

    // A missing file shows the length check comes before any attempt to open.
    QTest::newRow("63 characters") << u"missing.bin"_s << kAbcDigest.left(63) << kInvalidMessage;
    // One character too many is invalid as well.
    QTest::newRow("65 characters") << u"abc.bin"_s << kAbcDigest + u'0' << kInvalidMessage;
    QTest::newRow("empty expected") << u"abc.bin"_s << QString() << kInvalidMessage;
    QTest::newRow("missing file") << u"missing.bin"_s << kAbcDigest << kOpenMessage;
    QTest::newRow("folder") << u"folder"_s << kAbcDigest << kOpenMessage;

    // Only the first byte differs from the real digest.
    const QString wrong = u"00"_s + kAbcDigest.mid(2);
    QTest::newRow("mismatch") << u"abc.bin"_s << wrong << mismatchMessage(wrong, kAbcDigest);
    const QString upperWrong = wrong.toUpper();
    QTest::newRow("mismatch keeps expected case")
        << u"abc.bin"_s << upperWrong << mismatchMessage(upperWrong, kAbcDigest);
    // "%2%1" plus 60 characters is 64 long but not hexadecimal; it is reported as a mismatch, not
    // as invalid.
    const QString placeholders = u"%2%1"_s + kAbcDigest.mid(4);
    QTest::newRow("not hexadecimal, with placeholders")
        << u"abc.bin"_s << placeholders << mismatchMessage(placeholders, kAbcDigest);
}

void TestFileDigest::failures()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(QString, message);

    const QString path = m_dir.filePath(name);
    QString error;
    QVERIFY(!verifyFileSha256(path, expected, &error));
    QCOMPARE(error, message);
    // The message pointer is optional; without it the call must still fail.
    QVERIFY(!verifyFileSha256(path, expected));
}

void TestFileDigest::readErrorGivesEmptyDigest()
{
    // Failing after more than one read unit: a digest of the bytes read so far would be wrong.
    FailingDevice device(kDigestReadUnit + 10);
    QVERIFY(sha256Hex(device).isEmpty());
}

void TestFileDigest::unreadableFileFails()
{
#ifdef Q_OS_LINUX
    // Opens fine, but reading at offset 0 fails: that address is never mapped.
    const QString path = u"/proc/self/mem"_s;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        QSKIP("This system does not let a process open its own memory file");
    // Closed so verifyFileSha256 opens the path itself.
    file.close();
    QString error;
    QVERIFY(!verifyFileSha256(path, kAbcDigest, &error));
    // A read failure after a successful open reports the same message as a failed open.
    QCOMPARE(error, kOpenMessage);
#else
    QSKIP("Needs a file that opens but cannot be read");
#endif
}

QTEST_GUILESS_MAIN(TestFileDigest)
#include "tst_filedigest.moc"
