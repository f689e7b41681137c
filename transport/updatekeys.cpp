/*
 * Reads, writes and checks P-256 update keys: anchor files and key statements are parsed from JSON
 * into UpdatePublicKey with strictly decoded base64 coordinates, and checkSignature verifies a
 * detached base64 signature over the SHA-256 of a payload with the platform verifier.
 * publicKeyFromJson accepts a key only after both coordinates have the exact size and import as a
 * curve point, while readAnchorFile leaves the size check to embeddedRoot or checkSignature. Each
 * check creates its own verifier, so no cryptographic state is shared between calls.
 */
#include "transport/updatekeys.h"

#include "platform/ecdsap256.h"
#include "transport/updatesignature_p.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <cstdint>
#include <span>

using namespace Qt::Literals::StringLiterals;

namespace {

// Compared by exact equality, so a different case or any extra text makes the anchor or key
// statement unsupported.
const auto kAlgorithm = "ECDSA-P256-SHA256"_L1;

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
    // A failed decode yields an empty array, which every later 32- or 64-byte size check then
    // rejects.
    return result ? result.decoded : QByteArray();
}

bool isCoordinate(const QByteArray& bytes)
{
    // A coordinate must be exactly this many bytes; a shorter encoding with leading zero bytes
    // dropped is refused, not padded.
    return bytes.size() == qsizetype(kEcdsaP256CoordinateSize);
}

// Callers have checked the size.
template <std::size_t Size>
std::span<const std::uint8_t, Size> fixedBytes(const QByteArray& bytes)
{
    // The span views the array's own storage without copying, so it must not outlive `bytes`.
    return std::span<const std::uint8_t, Size>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                               Size);
}

// A point off the curve is no key; the import refuses it.
bool isCurvePoint(const QByteArray& x, const QByteArray& y)
{
    // A fresh verifier per check; if the provider cannot be opened, the point counts as off the
    // curve and the key is refused.
    EcdsaP256Verifier verifier;
    return cryptoSucceeded(verifier.openStatus()) &&
           cryptoSucceeded(verifier.importPublicKey(fixedBytes<kEcdsaP256CoordinateSize>(x),
                                                    fixedBytes<kEcdsaP256CoordinateSize>(y)));
}

} // namespace

bool readAnchorFile(const QString& path, UpdatePublicKey* key, QString* error, QJsonObject* object)
{
    QFile anchorFile(path);
    if (!anchorFile.open(QIODevice::ReadOnly)) {
        setError(error, u"The update trust anchor is unavailable."_s);
        return false;
    }
    // Unreadable or non-object JSON gives an empty object, whose missing algorithm fails the
    // comparison below, so a damaged file reports the unsupported-algorithm message.
    const QJsonObject anchor = QJsonDocument::fromJson(anchorFile.readAll()).object();
    if (anchor.value(u"algorithm"_s).toString() != kAlgorithm) {
        setError(error, u"The update trust anchor uses an unsupported algorithm."_s);
        return false;
    }
    // Nothing is written to *key until the algorithm has matched.
    key->keyId = anchor.value(u"keyId"_s).toString();
    // A missing or non-string coordinate becomes an empty string and so an empty array.
    key->x = decodeBase64(anchor.value(u"x"_s).toString().toLatin1());
    key->y = decodeBase64(anchor.value(u"y"_s).toString().toLatin1());
    if (object)
        *object = anchor;
    return true;
}

bool publicKeyFromJson(const QJsonObject& object, UpdatePublicKey* key)
{
    if (object.value(u"algorithm"_s).toString() != kAlgorithm)
        return false;
    // Parsed into a local so *key changes only when every check passes.
    UpdatePublicKey parsed;
    parsed.keyId = object.value(u"keyId"_s).toString();
    parsed.x = decodeBase64(object.value(u"x"_s).toString().toLatin1());
    parsed.y = decodeBase64(object.value(u"y"_s).toString().toLatin1());
    // The curve check runs last because fixedBytes needs the 32-byte sizes proven first.
    if (!isCoordinate(parsed.x) || !isCoordinate(parsed.y) || !isCurvePoint(parsed.x, parsed.y))
        return false;
    *key = parsed;
    return true;
}

QJsonObject publicKeyToJson(const UpdatePublicKey& key)
{
    // toBase64 writes standard padded base64, which decodeBase64 reads back, so publicKeyFromJson
    // of this object restores the same coordinates.
    return QJsonObject{
        {u"algorithm"_s, QString(kAlgorithm)},
        {u"keyId"_s, key.keyId},
        {u"x"_s, QString::fromLatin1(key.x.toBase64())},
        {u"y"_s, QString::fromLatin1(key.y.toBase64())},
    };
}

bool embeddedRoot(TrustedRoot* root, QString* error)
{
    TrustedRoot embedded;
    QJsonObject anchor;
    // The whole anchor object is kept because rootNumber has no field in UpdatePublicKey.
    if (!readAnchorFile(kEmbeddedAnchorPath, &embedded.key, error, &anchor))
        return false;
    if (!isCoordinate(embedded.key.x) || !isCoordinate(embedded.key.y)) {
        setError(error, u"The update signature or public key is malformed."_s);
        return false;
    }
    const QJsonValue number = anchor.value(u"rootNumber"_s);
    // toInt gives 0 for a string or fractional value, so "rootNumber": "2" or 2.5 is rejected
    // below rather than read as 2.
    embedded.number = number.isUndefined() ? 1 : number.toInt();
    if (embedded.number < 1) {
        setError(error, u"The update trust anchor has an invalid root number."_s);
        return false;
    }
    *root = embedded;
    return true;
}

SignatureCheck checkSignature(const UpdatePublicKey& key, const QByteArray& payload,
                              const QByteArray& signature)
{
    // trimmed() drops the whitespace around the .sig text, such as a trailing newline.
    const QByteArray rawSignature = decodeBase64(signature.trimmed());
    // Size faults are Malformed rather than Untrusted, so callers can tell a damaged key or
    // signature from a wrong one.
    if (!isCoordinate(key.x) || !isCoordinate(key.y) ||
        rawSignature.size() != qsizetype(kEcdsaP256SignatureSize))
        return SignatureCheck::Malformed;

    CryptoStatus status = kCryptoSuccess;
    {
        EcdsaP256Verifier verifier;
        status = verifier.openStatus();
        if (cryptoSucceeded(status))
            status = verifier.importPublicKey(fixedBytes<kEcdsaP256CoordinateSize>(key.x),
                                              fixedBytes<kEcdsaP256CoordinateSize>(key.y));

        // status keeps the first failure, so verifyDigest runs only after both open and import
        // succeeded.
        const QByteArray digest = QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
        if (cryptoSucceeded(status))
            status = verifier.verifyDigest(fixedBytes<kEcdsaP256DigestSize>(digest),
                                           fixedBytes<kEcdsaP256SignatureSize>(rawSignature));
    } // The key and the provider are released here, on every path.
    // Any failure of open, import or verification maps to Untrusted, not only a signature that
    // does not match.
    return cryptoSucceeded(status) ? SignatureCheck::Valid : SignatureCheck::Untrusted;
}
