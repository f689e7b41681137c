/*
 * Checks the public key built into the resource file for release use. It must name the ECDSA P-256
 * SHA-256 algorithm, carry a key id other than the test key's, and give x and y coordinates that
 * decode from strict base64 to 32 bytes each. The verifier must then accept those coordinates as a
 * public key.
 */
#include "platform/ecdsap256.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <cstdint>
#include <span>

using namespace Qt::Literals::StringLiterals;

// The anchor the installer ships: embedded at its fixed path and a usable P-256 public key.
class TrustAnchorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void releaseAnchorIsEmbeddedAndValid();
};

void TrustAnchorTest::releaseAnchorIsEmbeddedAndValid()
{
    QFile file(u":/orvane/update-public-key.json"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject anchor = QJsonDocument::fromJson(file.readAll()).object();

    QCOMPARE(anchor.value(u"algorithm"_s).toString(), u"ECDSA-P256-SHA256"_s);
    QVERIFY(!anchor.value(u"keyId"_s).toString().isEmpty());
    QVERIFY(anchor.value(u"keyId"_s).toString() != u"orvane-suite-update-test"_s);

    // Strict decoding turns any bad character into an empty array, so the 32-byte size checks
    // below also catch text that is not base64.
    const auto decode = [](const QJsonValue& value) {
        const auto result = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        return result ? result.decoded : QByteArray();
    };
    const QByteArray x = decode(anchor.value(u"x"_s));
    const QByteArray y = decode(anchor.value(u"y"_s));
    QCOMPARE(x.size(), 32);
    QCOMPARE(y.size(), 32);

    EcdsaP256Verifier verifier;
    QVERIFY(cryptoSucceeded(verifier.openStatus()));
    const auto bytes = [](const QByteArray& data) {
        // Takes exactly 32 bytes. This relies on the size checks above, which end the test before
        // this point when a coordinate is shorter.
        return std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(data.constData()), 32);
    };
    QVERIFY(cryptoSucceeded(verifier.importPublicKey(bytes(x), bytes(y))));
}

QTEST_GUILESS_MAIN(TrustAnchorTest)
#include "tst_trustanchor.moc"
