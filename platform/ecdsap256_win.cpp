/*
 * Implements the verifier over BCrypt: the constructor opens the P-256 ECDSA provider and records
 * its status, importPublicKey replaces any earlier key with one built from a header and the two
 * coordinates, and verifyDigest hands the digest and raw signature to BCryptVerifySignature.
 * NTSTATUS values pass through unchanged as CryptoStatus.
 */
#include "platform/ecdsap256.h"

// bcrypt.h relies on the base types windows.h declares, so the order matters.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <array>
#include <cstring>

// CNG implementation: the key is handed to BCrypt as a 72-byte ECCPUBLICBLOB (the "ECS1" header
// followed by X and Y, big-endian), and BCrypt takes the raw r||s signature as it is.

struct EcdsaP256Verifier::Handles
{
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    // Kept apart from the handle because the handle is cleared on failure; openStatus reports this
    // value.
    NTSTATUS openStatus = 0;
};

namespace {

void destroyKey(BCRYPT_KEY_HANDLE& key)
{
    if (key) {
        BCryptDestroyKey(key);
        key = nullptr;
    }
}

} // namespace

EcdsaP256Verifier::EcdsaP256Verifier() : m_handles(std::make_unique<Handles>())
{
    m_handles->openStatus =
        BCryptOpenAlgorithmProvider(&m_handles->provider, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    // Clearing it makes the destructor skip the close and makes importPublicKey fail.
    if (m_handles->openStatus < 0)
        m_handles->provider = nullptr;
}

EcdsaP256Verifier::~EcdsaP256Verifier()
{
    destroyKey(m_handles->key);
    if (m_handles->provider)
        BCryptCloseAlgorithmProvider(m_handles->provider, 0);
}

CryptoStatus EcdsaP256Verifier::openStatus() const
{
    return static_cast<CryptoStatus>(m_handles->openStatus);
}

CryptoStatus EcdsaP256Verifier::importPublicKey(std::span<const std::uint8_t, kEcdsaP256CoordinateSize> x,
                                                std::span<const std::uint8_t, kEcdsaP256CoordinateSize> y)
{
    // Dropped first, so a failed import leaves no key and verifyDigest then fails rather than
    // using the earlier one.
    destroyKey(m_handles->key);
    if (!m_handles->provider)
        return kCryptoFailure;

    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    // cbKey is the length of one coordinate, not of the whole blob: 32 here, so 8 header bytes
    // plus 64 coordinate bytes give 72.
    header.cbKey = static_cast<ULONG>(kEcdsaP256CoordinateSize);

    std::array<UCHAR, sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kEcdsaP256CoordinateSize> blob{};
    static_assert(blob.size() == 72);
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, x.data(), x.size());
    std::memcpy(blob.data() + sizeof header + x.size(), y.data(), y.size());

    BCRYPT_KEY_HANDLE key = nullptr;
    const NTSTATUS status = BCryptImportKeyPair(m_handles->provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                                blob.data(), static_cast<ULONG>(blob.size()), 0);
    // The handle is kept only on success; any non-negative status counts, as in cryptoSucceeded.
    if (status >= 0)
        m_handles->key = key;
    return static_cast<CryptoStatus>(status);
}

CryptoStatus
EcdsaP256Verifier::verifyDigest(std::span<const std::uint8_t, kEcdsaP256DigestSize> digest,
                                std::span<const std::uint8_t, kEcdsaP256SignatureSize> signature) const
{
    if (!m_handles->key)
        return kCryptoFailure;

    // BCrypt takes non-const buffers but only reads them.
    std::array<UCHAR, kEcdsaP256DigestSize> hash{};
    std::array<UCHAR, kEcdsaP256SignatureSize> rs{};
    std::memcpy(hash.data(), digest.data(), hash.size());
    std::memcpy(rs.data(), signature.data(), rs.size());

    // Returns BCrypt's own status; a signature that does not match gives a negative status, so
    // callers test the result with cryptoSucceeded.
    return static_cast<CryptoStatus>(BCryptVerifySignature(m_handles->key, nullptr, hash.data(),
                                                           static_cast<ULONG>(hash.size()), rs.data(),
                                                           static_cast<ULONG>(rs.size()), 0));
}
