/*
 * Makes and uses ECDSA P-256 signing keys through OpenSSL's EVP interfaces. writeSigningKey
 * creates a PEM private key and derives the trust-anchor JSON from its public point.
 * signCatalogFile signs a file's exact bytes with SHA-256 and writes the signature as base64 of r
 * and s. OpenSSL objects are held in unique_ptr aliases, so every early return frees them. Each
 * failure clears OpenSSL's error queue and reports one message through the optional error string.
 */
#include "tools/orvane-publish/publisher.h"

#include "tools/orvane-publish/wholefiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Binds an OpenSSL free function into the deleter's type, so each unique_ptr alias frees its
// object with the matching call.
template <typename T, void (*Free)(T*)>
struct Deleter
{
    void operator()(T* pointer) const { Free(pointer); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SignaturePtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Byte length of each P-256 coordinate and of each of r and s.
constexpr int kCoordinateSize = 32;

bool fail(QString* error, const QString& message)
{
    // Clears the queue so that errors from this attempt are not seen by later OpenSSL calls.
    ERR_clear_error();
    if (error)
        *error = message;
    return false;
}

QByteArray failEmpty(QString* error, const QString& message)
{
    fail(error, message);
    return {};
}

// The private key, only when it is an ECDSA P-256 key.
PkeyPtr readP256Key(const QByteArray& pem)
{
    // A read-only memory BIO over pem's bytes. pem outlives it within this function.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return {};
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC"))
        return {};
    std::array<char, 64> group{};
    std::size_t groupLength = 0;
    if (EVP_PKEY_get_group_name(key.get(), group.data(), group.size(), &groupLength) != 1 ||
        std::strcmp(group.data(), "prime256v1") != 0)
        return {};
    return key;
}

QByteArray coordinate(const EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    // On success OpenSSL allocates the BIGNUM for the caller, which is why it is handed to
    // BignumPtr.
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return {};
    const BignumPtr owned(value);
    QByteArray bytes(kCoordinateSize, '\0');
    // Left-pads with zeros to exactly 32 bytes. A value that does not fit makes the call return
    // -1, so the coordinate is rejected.
    if (BN_bn2binpad(owned.get(), reinterpret_cast<unsigned char*>(bytes.data()), kCoordinateSize) !=
        kCoordinateSize)
        return {};
    return bytes;
}

} // namespace

QByteArray createSigningKey(QString* error)
{
    // A new key on the named curve. Only the PEM text leaves this function.
    const PkeyPtr key(EVP_EC_gen("P-256"));
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!key || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return failEmpty(error, u"Could not create a signing key."_s);
    char* data = nullptr;
    // data points into the BIO's own buffer; the QByteArray copies it before bio is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(length));
}

QByteArray trustAnchorFor(const QByteArray& privateKeyPem, const QString& keyId, QString* error)
{
    const PkeyPtr key = readP256Key(privateKeyPem);
    if (!key)
        return failEmpty(error, u"The private key is not a readable ECDSA P-256 key."_s);
    const QByteArray x = coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_X);
    const QByteArray y = coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
    if (x.isEmpty() || y.isEmpty())
        return failEmpty(error, u"Could not read the public key of the private key."_s);

    // x and y are the base64 of the 32-byte public-point coordinates, under the given keyId.
    const QJsonObject anchor{
        {u"algorithm"_s, u"ECDSA-P256-SHA256"_s},
        {u"keyId"_s, keyId},
        {u"x"_s, QString::fromLatin1(x.toBase64())},
        {u"y"_s, QString::fromLatin1(y.toBase64())},
    };
    return QJsonDocument(anchor).toJson(QJsonDocument::Indented);
}

QByteArray signPayload(const QByteArray& privateKeyPem, const QByteArray& payload, QString* error)
{
    const PkeyPtr key = readP256Key(privateKeyPem);
    if (!key)
        return failEmpty(error, u"The private key is not a readable ECDSA P-256 key."_s);

    const MdContextPtr context(EVP_MD_CTX_new());
    std::size_t derLength = 0;
    // This first EVP_DigestSign, with no output buffer, only reports the largest possible DER
    // length.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &derLength,
                       reinterpret_cast<const unsigned char*>(payload.constData()),
                       std::size_t(payload.size())) != 1)
        return failEmpty(error, u"Could not sign the catalog."_s);
    QByteArray der(qsizetype(derLength), '\0');
    // The second call writes the DER signature and sets derLength to its real length, which can be
    // shorter than the buffer. d2i_ECDSA_SIG below reads only that many bytes.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &derLength,
                       reinterpret_cast<const unsigned char*>(payload.constData()),
                       std::size_t(payload.size())) != 1)
        return failEmpty(error, u"Could not sign the catalog."_s);

    // DER to the raw form: r and s, each left-padded to 32 bytes.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    const SignaturePtr signature(d2i_ECDSA_SIG(nullptr, &cursor, long(derLength)));
    if (!signature)
        return failEmpty(error, u"Could not sign the catalog."_s);
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(signature.get(), &r, &s);
    QByteArray raw(2 * kCoordinateSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (BN_bn2binpad(r, out, kCoordinateSize) != kCoordinateSize ||
        BN_bn2binpad(s, out + kCoordinateSize, kCoordinateSize) != kCoordinateSize)
        return failEmpty(error, u"Could not sign the catalog."_s);
    // 64 raw bytes encode to 88 base64 characters, then a newline.
    return raw.toBase64() + '\n';
}

bool writeSigningKey(const QString& privateKeyPath, const QString& anchorPath, const QString& keyId,
                     QString* error)
{
    // Only an existing private key stops it; an anchor file already at anchorPath is overwritten.
    if (QFile::exists(privateKeyPath))
        return fail(error, u"The private key file %1 already exists."_s.arg(
                               QDir::toNativeSeparators(privateKeyPath)));
    const QByteArray pem = createSigningKey(error);
    if (pem.isEmpty())
        return false;
    const QByteArray anchor = trustAnchorFor(pem, keyId, error);
    if (anchor.isEmpty())
        return false;
    // The anchor first: a failure then leaves no private key without its public half.
    return saveFile(anchorPath, anchor, error) && saveFile(privateKeyPath, pem, error, true);
}

// The catalog is signed exactly as read from disk, so any later change to the file breaks the
// signature.
bool signCatalogFile(const QString& privateKeyPath, const QString& catalogPath, QString* error)
{
    QByteArray pem;
    QByteArray catalog;
    if (!readFile(privateKeyPath, &pem, error) || !readFile(catalogPath, &catalog, error))
        return false;
    const QByteArray signature = signPayload(pem, catalog, error);
    if (signature.isEmpty())
        return false;
    // The signature is written beside the catalog, at its path with ".sig" appended.
    return saveFile(catalogPath + u".sig"_s, signature, error);
}
