#pragma once

// ECDSA P-256 signature verification in three steps (open the provider, import the public key,
// verify a digest), written in plain C++ so both the CNG and the libcrypto implementation share it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Outcome of one cryptographic step, read like a Windows NTSTATUS: negative values are failures.
using CryptoStatus = std::int32_t;

inline constexpr CryptoStatus kCryptoSuccess = 0;
// STATUS_UNSUCCESSFUL, for failures that have no more precise status.
inline constexpr CryptoStatus kCryptoFailure = static_cast<CryptoStatus>(0xC0000001u);

constexpr bool cryptoSucceeded(CryptoStatus status)
{
    return status >= 0;
}

inline constexpr std::size_t kEcdsaP256CoordinateSize = 32;
inline constexpr std::size_t kEcdsaP256DigestSize = 32;
inline constexpr std::size_t kEcdsaP256SignatureSize = 64;

// Opens the algorithm provider on construction and releases the key and the provider on
// destruction, each only when it was obtained. Not shared between threads; one per check.
class EcdsaP256Verifier
{
public:
    EcdsaP256Verifier();
    ~EcdsaP256Verifier();

    EcdsaP256Verifier(const EcdsaP256Verifier&) = delete;
    EcdsaP256Verifier& operator=(const EcdsaP256Verifier&) = delete;

    // Status of opening the provider.
    CryptoStatus openStatus() const;

    // Imports the public point from its big-endian affine coordinates. Fails when the provider
    // is not open or the point is not on the curve.
    CryptoStatus importPublicKey(std::span<const std::uint8_t, kEcdsaP256CoordinateSize> x,
                                 std::span<const std::uint8_t, kEcdsaP256CoordinateSize> y);

    // Checks a raw signature (r then s, 32 bytes each, big-endian) over a SHA-256 digest.
    // Fails without an imported key.
    CryptoStatus verifyDigest(std::span<const std::uint8_t, kEcdsaP256DigestSize> digest,
                              std::span<const std::uint8_t, kEcdsaP256SignatureSize> signature) const;

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};
