#include "transport/updatesignature.h"

#include "platform/ecdsap256.h"
#include "transport/updatesignature_p.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <span>

using namespace Qt::Literals::StringLiterals;

namespace {

void setError(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

// Standard base64 only; any character outside the alphabet gives no bytes at all.
QByteArray decodeBase64(const QByteArray& text)
{
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return result ? result.decoded : QByteArray();
}

// Callers have checked the size.
template <std::size_t Size>
std::span<const std::uint8_t, Size> fixedBytes(const QByteArray& bytes)
{
    return std::span<const std::uint8_t, Size>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                               Size);
}

} // namespace

bool verifyUpdateSignatureWithAnchor(const QString& anchorPath, const QByteArray& payload,
                                     const QByteArray& signature, QString* error)
{
    QFile anchorFile(anchorPath);
    if (!anchorFile.open(QIODevice::ReadOnly)) {
        setError(error, u"The update trust anchor is unavailable."_s);
        return false;
    }
    const QJsonObject anchor = QJsonDocument::fromJson(anchorFile.readAll()).object();
    anchorFile.close();

    if (anchor.value(u"algorithm"_s).toString() != u"ECDSA-P256-SHA256"_s) {
        setError(error, u"The update trust anchor uses an unsupported algorithm."_s);
        return false;
    }

    const QByteArray x = decodeBase64(anchor.value(u"x"_s).toString().toLatin1());
    const QByteArray y = decodeBase64(anchor.value(u"y"_s).toString().toLatin1());
    const QByteArray rawSignature = decodeBase64(signature.trimmed());
    if (x.size() != qsizetype(kEcdsaP256CoordinateSize) || y.size() != qsizetype(kEcdsaP256CoordinateSize) ||
        rawSignature.size() != qsizetype(kEcdsaP256SignatureSize)) {
        setError(error, u"The update signature or public key is malformed."_s);
        return false;
    }

    CryptoStatus status = kCryptoSuccess;
    {
        EcdsaP256Verifier verifier;
        status = verifier.openStatus();
        if (cryptoSucceeded(status))
            status = verifier.importPublicKey(fixedBytes<kEcdsaP256CoordinateSize>(x),
                                              fixedBytes<kEcdsaP256CoordinateSize>(y));

        const QByteArray digest = QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
        if (cryptoSucceeded(status))
            status = verifier.verifyDigest(fixedBytes<kEcdsaP256DigestSize>(digest),
                                           fixedBytes<kEcdsaP256SignatureSize>(rawSignature));
    } // The key and the provider are released here, on every path.

    if (!cryptoSucceeded(status)) {
        setError(error, u"The update catalog signature is not trusted."_s);
        return false;
    }
    return true;
}

bool verifyUpdateSignature(const QByteArray& payload, const QByteArray& signature, QString* error)
{
    return verifyUpdateSignatureWithAnchor(u":/orvane/update-public-key.json"_s, payload, signature, error);
}
