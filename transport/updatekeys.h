#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// A P-256 public key in the trust anchor's form: "algorithm" "ECDSA-P256-SHA256", "keyId", and
// the standard base64 of the 32-byte big-endian coordinates "x" and "y".
struct UpdatePublicKey
{
    QString keyId;
    QByteArray x;
    QByteArray y;

    // The id is a label for people; the key is its point.
    bool sameKey(const UpdatePublicKey& other) const { return x == other.x && y == other.y; }
};

// False when the algorithm is not exactly "ECDSA-P256-SHA256", a coordinate is not 32 bytes of
// standard base64, or the point is not on the curve.
bool publicKeyFromJson(const QJsonObject& object, UpdatePublicKey* key);
QJsonObject publicKeyToJson(const UpdatePublicKey& key);

// The root that signs key statements: number 1 is the first root of the chain.
struct TrustedRoot
{
    int number = 1;
    UpdatePublicKey key;
};

// The root built into the installer, ":/orvane/update-public-key.json". Its optional "rootNumber"
// (1 when absent) says where in the chain of roots it stands, so an installer built after a
// rotation starts from the root it was built with.
bool embeddedRoot(TrustedRoot* root, QString* error = nullptr);

enum class SignatureCheck
{
    Valid,
    Malformed,
    Untrusted,
};

// A detached signature text (base64 of the raw r||s, surrounding whitespace ignored) over the
// SHA-256 of `payload`'s exact bytes, checked with the platform's verifier.
SignatureCheck checkSignature(const UpdatePublicKey& key, const QByteArray& payload,
                              const QByteArray& signature);
