/*
 * Tests update catalog signatures end to end. A signature is 64 raw bytes, r then s, written in
 * standard base64 over the SHA-256 digest of the catalog, and is checked against the embedded test
 * anchor or an anchor file at a given path. initTestCase loads the fixture private key and anchor
 * and signs a small catalog once. The data functions reuse that payload and signature, so it must
 * run first. Each refusal must give one of four fixed texts that tell apart an untrusted
 * signature, malformed input, an unsupported anchor and a missing anchor. The last case runs the
 * publishing tool's key generation and signing against the verifier.
 */
#include "platform/ecdsap256.h"
#include "tools/orvane-publish/publisher.h"
#include "transport/updatesignature.h"
#include "transport/updatesignature_p.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <span>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expected for well-formed input that does not verify, including an anchor whose point is not on
// the curve.
const QString kNotTrusted = u"The update catalog signature is not trusted."_s;
// Expected when the signature does not strictly decode to 64 bytes, or when an anchor coordinate
// is not 32 bytes of base64 text.
const QString kMalformed = u"The update signature or public key is malformed."_s;
// Expected when the anchor is not a JSON object or its algorithm field is absent or not exactly
// the expected name.
const QString kUnsupported = u"The update trust anchor uses an unsupported algorithm."_s;
// Expected only when no anchor file exists at the path.
const QString kUnavailable = u"The update trust anchor is unavailable."_s;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty array, which the callers check for.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write never leaves a partial anchor behind.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
}

// One DER INTEGER of a big-endian unsigned value.
QByteArray derInteger(QByteArray value)
{
    // Strips leading zero bytes but keeps at least one, as DER asks for the shortest form. For
    // example, 00 00 7F becomes 7F.
    while (value.size() > 1 && value.at(0) == '\0')
        value.remove(0, 1);
    // A set top bit would read as negative, so a zero byte goes in front. For example, 80 01
    // becomes 02 03 00 80 01.
    if (static_cast<unsigned char>(value.at(0)) & 0x80)
        value.prepend('\0');
    // A one-byte length is enough here because each value is at most 33 bytes after padding.
    return QByteArray(1, '\x02') + char(value.size()) + value;
}

// The DER form of a raw r||s signature, as other tools produce it.
QByteArray toDer(const QByteArray& raw)
{
    // r is the first 32 raw bytes and s the rest. The sequence body is at most 70 bytes, so its
    // length also fits in one byte.
    const QByteArray body = derInteger(raw.left(32)) + derInteger(raw.mid(32));
    return QByteArray(1, '\x30') + char(body.size()) + body;
}

template <std::size_t Size>
std::span<const std::uint8_t, Size> fixedBytes(const QByteArray& bytes)
{
    // Views the first Size bytes without copying. The caller must make sure the array holds at
    // least that many.
    return std::span<const std::uint8_t, Size>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                               Size);
}

} // namespace

class UpdateSignatureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void acceptsValidSignature_data();
    void acceptsValidSignature();
    void refusesSignature_data();
    void refusesSignature();
    void checksAnchorFile_data();
    void checksAnchorFile();
    void importRefusesPointsOffTheCurve_data();
    void importRefusesPointsOffTheCurve();
    void publishedKeyAndSignatureVerify();

private:
    // PEM text of the fixture private key that signs every test payload.
    QByteArray m_key;
    // Raw JSON text of the fixture anchor, used unchanged or as the base for altered copies.
    QByteArray m_anchor;
    // The catalog bytes that m_signature signs.
    QByteArray m_payload;
    // Base64 text exactly as signPayload returns it, ending in a line feed.
    QByteArray m_signature;
};

void UpdateSignatureTest::initTestCase()
{
    // The test anchor must really be linked in; otherwise every case below would fail for that alone.
    const QJsonObject embedded =
        QJsonDocument::fromJson(readFile(u":/orvane/update-public-key.json"_s)).object();
    QCOMPARE(embedded.value(u"keyId"_s).toString(), u"orvane-suite-update-test"_s);

    m_key = readFile(QStringLiteral(ORVANE_SOURCE_DIR "/tests/fixtures/test-signing-key.pem"));
    m_anchor = readFile(QStringLiteral(ORVANE_SOURCE_DIR "/tests/fixtures/test-update-public-key.json"));
    QVERIFY(!m_key.isEmpty());
    QVERIFY(!m_anchor.isEmpty());

    m_payload = QByteArrayLiteral("{\n  \"schemaVersion\": 1,\n  \"products\": []\n}\n");
    m_signature = signPayload(m_key, m_payload);
    // The trailing line feed is what the "as published" row keeps and the other rows strip.
    QVERIFY(m_signature.endsWith('\n'));
}

void UpdateSignatureTest::acceptsValidSignature_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("signature");

    const QByteArray bare = m_signature.trimmed();
    QTest::newRow("as published") << m_payload << m_signature;
    QTest::newRow("bare text") << m_payload << bare;
    QTest::newRow("CRLF") << m_payload << bare + "\r\n";
    // Blanks of any kind before and after the base64 text are ignored.
    QTest::newRow("surrounding blanks") << m_payload << " \t" + bare + " \n\n";
    QTest::newRow("empty payload") << QByteArray() << signPayload(m_key, QByteArray());
    QTest::newRow("binary payload") << QByteArray("\0\xff\r\n", 4)
                                    << signPayload(m_key, QByteArray("\0\xff\r\n", 4));
}

void UpdateSignatureTest::acceptsValidSignature()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, signature);

    QString error = u"untouched"_s;
    QVERIFY(verifyUpdateSignature(payload, signature, &error));
    QCOMPARE(error, u"untouched"_s);
    QVERIFY(verifyUpdateSignature(payload, signature));
}

void UpdateSignatureTest::refusesSignature_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("message");

    QByteArray changed = m_payload;
    // Flips the lowest bit of the fifth payload byte, so the signature over the original must
    // fail.
    changed[4] = char(changed.at(4) ^ 0x01);
    const QByteArray raw = QByteArray::fromBase64(m_signature);
    // The raw form is 32 bytes of r followed by 32 bytes of s. The variants below are built from
    // it.
    QCOMPARE(raw.size(), 64);

    QTest::newRow("one byte changed") << changed << m_signature << kNotTrusted;
    QTest::newRow("line feed appended") << m_payload + '\n' << m_signature << kNotTrusted;
    QTest::newRow("other key") << m_payload << signPayload(createSigningKey(), m_payload) << kNotTrusted;
    // This has the right length, so it must be reported as untrusted rather than malformed.
    QTest::newRow("64 zero bytes") << m_payload << QByteArray(64, '\0').toBase64() << kNotTrusted;
    QTest::newRow("r and s swapped") << m_payload << (raw.mid(32) + raw.left(32)).toBase64() << kNotTrusted;

    // The same signature in DER form is refused, because only the raw 64-byte form is accepted.
    QTest::newRow("DER") << m_payload << toDer(raw).toBase64() << kMalformed;
    QTest::newRow("63 bytes") << m_payload << raw.left(63).toBase64() << kMalformed;
    QTest::newRow("65 bytes") << m_payload << (raw + '\0').toBase64() << kMalformed;
    QTest::newRow("empty") << m_payload << QByteArray() << kMalformed;
    QTest::newRow("blanks only") << m_payload << QByteArray(" \n") << kMalformed;
    // A line break inside the text is refused, unlike blanks around it.
    QTest::newRow("line break inside")
        << m_payload << m_signature.left(20) + '\n' + m_signature.mid(20) << kMalformed;

    // URL-safe base64 needs a signature whose standard encoding has '+' or '/'; signing is randomised.
    QByteArray urlSafe;
    // Tries up to 100 fresh signatures. Re-encoding with the URL alphabet turns '+' and '/' into
    // '-' and '_', which strict standard decoding refuses.
    for (int attempt = 0; attempt < 100 && urlSafe.isEmpty(); ++attempt) {
        const QByteArray candidate = signPayload(m_key, m_payload).trimmed();
        if (candidate.contains('+') || candidate.contains('/'))
            urlSafe = QByteArray::fromBase64(candidate).toBase64(QByteArray::Base64UrlEncoding);
    }
    QVERIFY(!urlSafe.isEmpty());
    QTest::newRow("URL-safe alphabet") << m_payload << urlSafe << kMalformed;
}

void UpdateSignatureTest::refusesSignature()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, signature);
    QFETCH(QString, message);

    QString error;
    // error starts empty here, so the comparison below proves the expected message was written.
    QVERIFY(!verifyUpdateSignature(payload, signature, &error));
    QCOMPARE(error, message);
    QVERIFY(!verifyUpdateSignature(payload, signature));
}

void UpdateSignatureTest::checksAnchorFile_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("anchor");
    QTest::addColumn<QString>("message");

    const QJsonObject good = QJsonDocument::fromJson(m_anchor).object();
    // Returns a serialised copy of the good anchor with one key replaced, or removed when the
    // value is undefined.
    const auto variant = [&good](const QString& key, const QJsonValue& value) {
        QJsonObject anchor = good;
        if (value.isUndefined())
            anchor.remove(key);
        else
            anchor.insert(key, value);
        return QJsonDocument(anchor).toJson();
    };
    QByteArray offCurveY = QByteArray::fromBase64(good.value(u"y"_s).toString().toLatin1());
    // Flips the lowest bit of the last y byte, keeping a 32-byte value. The row expects the result
    // to be reported as untrusted, not malformed.
    offCurveY[31] = char(offCurveY.at(31) ^ 0x01);

    QTest::newRow("valid") << true << m_anchor << QString();
    QTest::newRow("missing") << false << QByteArray() << kUnavailable;
    // Text that is not a JSON object is reported the same way as a missing algorithm field.
    QTest::newRow("not JSON") << true << QByteArray("algorithm=ECDSA-P256-SHA256") << kUnsupported;
    QTest::newRow("array") << true << QByteArray("[]") << kUnsupported;
    QTest::newRow("no algorithm") << true << variant(u"algorithm"_s, QJsonValue::Undefined) << kUnsupported;
    QTest::newRow("lower-case algorithm")
        << true << variant(u"algorithm"_s, u"ecdsa-p256-sha256"_s) << kUnsupported;
    QTest::newRow("x of 31 bytes") << true
                                   << variant(u"x"_s, QString::fromLatin1(QByteArray(31, 'x').toBase64()))
                                   << kMalformed;
    QTest::newRow("y not base64") << true << variant(u"y"_s, u"not*base64"_s) << kMalformed;
    // A number where base64 text is expected counts as malformed.
    QTest::newRow("x not text") << true << variant(u"x"_s, 12) << kMalformed;
    QTest::newRow("point off the curve")
        << true << variant(u"y"_s, QString::fromLatin1(offCurveY.toBase64())) << kNotTrusted;
}

void UpdateSignatureTest::checksAnchorFile()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, anchor);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"update-public-key.json"_s);
    // The missing row never writes the file, so nothing exists at path.
    if (present)
        QVERIFY(writeFile(path, anchor));

    QString error = u"untouched"_s;
    const bool verified = verifyUpdateSignatureWithAnchor(path, m_payload, m_signature, &error);
    // An empty message marks the one row that must verify and leave the error untouched.
    QCOMPARE(verified, message.isEmpty());
    QCOMPARE(error, message.isEmpty() ? u"untouched"_s : message);
}

void UpdateSignatureTest::importRefusesPointsOffTheCurve_data()
{
    QTest::addColumn<QByteArray>("x");
    QTest::addColumn<QByteArray>("y");
    QTest::addColumn<bool>("accepted");

    const QJsonObject anchor = QJsonDocument::fromJson(m_anchor).object();
    const QByteArray x = QByteArray::fromBase64(anchor.value(u"x"_s).toString().toLatin1());
    const QByteArray y = QByteArray::fromBase64(anchor.value(u"y"_s).toString().toLatin1());
    QByteArray otherY = y;
    // Flips one bit of the first y byte. The row expects the import to be refused.
    otherY[0] = char(otherY.at(0) ^ 0x40);
    // (0, yZero) lies on P-256; the same point with x written as the field prime is not a valid encoding.
    const QByteArray yZero =
        QByteArray::fromHex("66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4");
    const QByteArray prime =
        QByteArray::fromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");

    QTest::newRow("test anchor") << x << y << true;
    QTest::newRow("y changed") << x << otherY << false;
    QTest::newRow("origin") << QByteArray(32, '\0') << QByteArray(32, '\0') << false;
    QTest::newRow("x = 0") << QByteArray(32, '\0') << yZero << true;
    QTest::newRow("x = 0 written as the prime") << prime << yZero << false;
    // All-ones coordinates are above the field prime, so they are no valid encoding and must be
    // refused.
    QTest::newRow("all ones") << QByteArray(32, '\xff') << QByteArray(32, '\xff') << false;
}

void UpdateSignatureTest::importRefusesPointsOffTheCurve()
{
    QFETCH(QByteArray, x);
    QFETCH(QByteArray, y);
    QFETCH(bool, accepted);

    EcdsaP256Verifier verifier;
    QVERIFY(cryptoSucceeded(verifier.openStatus()));
    QCOMPARE(cryptoSucceeded(verifier.importPublicKey(fixedBytes<32>(x), fixedBytes<32>(y))), accepted);

    // A refused import leaves no key behind: then nothing verifies, not even a valid signature.
    if (!accepted) {
        const QByteArray digest = QCryptographicHash::hash(m_payload, QCryptographicHash::Sha256);
        const QByteArray raw = QByteArray::fromBase64(m_signature);
        QVERIFY(!cryptoSucceeded(verifier.verifyDigest(fixedBytes<32>(digest), fixedBytes<64>(raw))));
    }
}

void UpdateSignatureTest::publishedKeyAndSignatureVerify()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(u"release.pem"_s);
    const QString anchorPath = dir.filePath(u"anchor.json"_s);
    const QString catalogPath = dir.filePath(u"manifest.json"_s);

    QString error;
    // Creates a new private key at keyPath and its public anchor at anchorPath under the default
    // key id.
    QVERIFY2(writeSigningKey(keyPath, anchorPath, QString::fromLatin1(kDefaultSigningKeyId), &error),
             qPrintable(error));
    const QByteArray key = readFile(keyPath);
#ifdef Q_OS_UNIX
    // Windows reports no meaningful permission bits here.
    const QFileDevice::Permissions othersAndGroup = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::WriteOther | QFileDevice::ExeOther;
    // On Unix the private key file must carry no permission bits for group or others.
    QCOMPARE(QFile::permissions(keyPath) & othersAndGroup, QFileDevice::Permissions());
#endif

    QVERIFY(writeFile(catalogPath, m_payload));
    QVERIFY2(signCatalogFile(keyPath, catalogPath, &error), qPrintable(error));
    // signCatalogFile writes the signature next to the catalog, with .sig appended to its name.
    const QByteArray signature = readFile(catalogPath + u".sig"_s);
    QVERIFY(verifyUpdateSignatureWithAnchor(anchorPath, m_payload, signature));
    // The embedded test anchor refuses the same signature, so acceptance above depends on the
    // matching key.
    QVERIFY(!verifyUpdateSignature(m_payload, signature));

    // A second key generation must not replace the private key of the first.
    QVERIFY(!writeSigningKey(keyPath, dir.filePath(u"other.json"_s), u"other"_s, &error));
    QCOMPARE(readFile(keyPath), key);
    // The refused call also writes no anchor for the new id.
    QVERIFY(!QFile::exists(dir.filePath(u"other.json"_s)));
}

QTEST_GUILESS_MAIN(UpdateSignatureTest)
#include "tst_updatesignature.moc"
