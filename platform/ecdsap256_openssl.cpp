#include "platform/ecdsap256.h"

#include <array>
#include <cstring>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

// Portable stand-in for CNG: the "provider" is a key-management context for EC keys, the import
// builds a P-256 public key and rejects points off the curve, the verification converts the raw
// signature to the DER form libcrypto expects.

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter
{
    void operator()(T* pointer) const { Free(pointer); }
};

using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using SignaturePtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void freeOpenSslBytes(unsigned char* bytes)
{
    OPENSSL_free(bytes);
}
using OpenSslBytesPtr = std::unique_ptr<unsigned char, Deleter<unsigned char, freeOpenSslBytes>>;

// Raw r||s to a DER ECDSA-Sig-Value; empty on failure.
OpenSslBytesPtr toDer(std::span<const std::uint8_t, kEcdsaP256SignatureSize> signature, int* length)
{
    SignaturePtr ecdsaSignature(ECDSA_SIG_new());
    BignumPtr r(BN_bin2bn(signature.data(), 32, nullptr));
    BignumPtr s(BN_bin2bn(signature.data() + 32, 32, nullptr));
    if (!ecdsaSignature || !r || !s || ECDSA_SIG_set0(ecdsaSignature.get(), r.get(), s.get()) != 1)
        return {};
    // The signature owns both numbers now.
    static_cast<void>(r.release());
    static_cast<void>(s.release());

    unsigned char* der = nullptr;
    *length = i2d_ECDSA_SIG(ecdsaSignature.get(), &der);
    if (*length <= 0)
        return {};
    return OpenSslBytesPtr(der);
}

// Failures leave entries in the thread's libcrypto error queue; drop them so that other users of
// libcrypto on this thread (the TLS backend) do not mistake them for their own.
CryptoStatus failure()
{
    ERR_clear_error();
    return kCryptoFailure;
}

} // namespace

struct EcdsaP256Verifier::Handles
{
    PkeyContextPtr provider;
    PkeyPtr key;
};

EcdsaP256Verifier::EcdsaP256Verifier() : m_handles(std::make_unique<Handles>())
{
    m_handles->provider.reset(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!m_handles->provider)
        ERR_clear_error();
}

EcdsaP256Verifier::~EcdsaP256Verifier() = default;

CryptoStatus EcdsaP256Verifier::openStatus() const
{
    return m_handles->provider ? kCryptoSuccess : kCryptoFailure;
}

CryptoStatus EcdsaP256Verifier::importPublicKey(std::span<const std::uint8_t, kEcdsaP256CoordinateSize> x,
                                                std::span<const std::uint8_t, kEcdsaP256CoordinateSize> y)
{
    m_handles->key.reset();
    if (!m_handles->provider)
        return failure();

    // Uncompressed SEC 1 point; decoding it rejects coordinates outside the field and points
    // off the curve.
    std::array<unsigned char, 1 + 2 * kEcdsaP256CoordinateSize> point{};
    point[0] = POINT_CONVERSION_UNCOMPRESSED;
    std::memcpy(point.data() + 1, x.data(), x.size());
    std::memcpy(point.data() + 1 + x.size(), y.data(), y.size());

    char groupName[] = "prime256v1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end(),
    };

    EVP_PKEY* imported = nullptr;
    if (EVP_PKEY_fromdata_init(m_handles->provider.get()) != 1 ||
        EVP_PKEY_fromdata(m_handles->provider.get(), &imported, EVP_PKEY_PUBLIC_KEY,
                          const_cast<OSSL_PARAM*>(params)) != 1 ||
        !imported)
        return failure();
    PkeyPtr key(imported);

    // Full public-key validation, as CNG does on import.
    const PkeyContextPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return failure();

    m_handles->key = std::move(key);
    return kCryptoSuccess;
}

CryptoStatus
EcdsaP256Verifier::verifyDigest(std::span<const std::uint8_t, kEcdsaP256DigestSize> digest,
                                std::span<const std::uint8_t, kEcdsaP256SignatureSize> signature) const
{
    if (!m_handles->key)
        return failure();

    int derLength = 0;
    const OpenSslBytesPtr der = toDer(signature, &derLength);
    if (!der)
        return failure();

    const PkeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, m_handles->key.get(), nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1)
        return failure();

    const int verified = EVP_PKEY_verify(context.get(), der.get(), static_cast<std::size_t>(derLength),
                                         digest.data(), digest.size());
    return verified == 1 ? kCryptoSuccess : failure();
}
