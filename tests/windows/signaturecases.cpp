#include "tests/windows/signaturecases.h"

#include "tests/windows/layercheck.h"

#include <array>
#include <string>

namespace {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// The public point of the test key (its trust anchor's "x" and "y").
constexpr Bytes32 kX{0xe6, 0x82, 0xc2, 0x52, 0xd3, 0xf0, 0x6b, 0x6f, 0x8c, 0x30, 0x4d,
                     0x81, 0x5c, 0xfb, 0xeb, 0x85, 0x4e, 0x65, 0xfb, 0x91, 0x55, 0x8b,
                     0xa2, 0x96, 0x7c, 0xab, 0x54, 0xe2, 0x6c, 0x15, 0x01, 0xd0};
constexpr Bytes32 kY{0x57, 0x16, 0x1d, 0x95, 0x79, 0xcc, 0xd7, 0xd4, 0xab, 0x82, 0xf8,
                     0x87, 0xa2, 0xeb, 0x1d, 0xe4, 0x3c, 0x3c, 0x32, 0x40, 0x83, 0x9f,
                     0x55, 0xa2, 0xef, 0xba, 0x50, 0x9d, 0xed, 0x22, 0xcf, 0x06};
// Y + 1: the same X with this Y is not on the curve.
constexpr Bytes32 kOffCurveY{0x57, 0x16, 0x1d, 0x95, 0x79, 0xcc, 0xd7, 0xd4, 0xab, 0x82, 0xf8,
                             0x87, 0xa2, 0xeb, 0x1d, 0xe4, 0x3c, 0x3c, 0x32, 0x40, 0x83, 0x9f,
                             0x55, 0xa2, 0xef, 0xba, 0x50, 0x9d, 0xed, 0x22, 0xcf, 0x07};

// SHA-256 of the catalog text {"products":[],"publishedAt":"2026-01-15T00:00:00Z"} and a line feed.
constexpr Bytes32 kDigest{0x2b, 0x1b, 0x34, 0xaa, 0x15, 0x3f, 0xe5, 0xbf, 0x1f, 0xa3, 0xe9,
                          0xd3, 0x4a, 0x50, 0xa1, 0x69, 0x7b, 0x63, 0xef, 0x47, 0xb3, 0x46,
                          0x20, 0x6c, 0x81, 0x48, 0x4b, 0xe2, 0x70, 0x4c, 0xf9, 0xbd};
// SHA-256 of the same text with one more line feed appended.
constexpr Bytes32 kModifiedDigest{0x6f, 0xf3, 0x93, 0x83, 0x76, 0x0e, 0x8a, 0xdb, 0xca, 0x13, 0x8c,
                                  0xbd, 0x9c, 0x12, 0x5e, 0x6e, 0x2d, 0xfa, 0xe8, 0x64, 0x6e, 0xf3,
                                  0xf6, 0x46, 0xce, 0xae, 0x6a, 0x81, 0xf9, 0x34, 0xef, 0xe3};
// The test key's signature r||s over kDigest (openssl dgst -sha256 -sign, DER turned into raw).
constexpr Bytes64 kSignature{0xf6, 0xff, 0x52, 0x7c, 0x20, 0x55, 0xe5, 0x5d, 0xa5, 0xe1, 0x7b, 0x4a, 0xff,
                             0x84, 0x5d, 0x74, 0xeb, 0x76, 0xef, 0xd8, 0xdc, 0xed, 0x43, 0xdf, 0xd2, 0x1b,
                             0xcc, 0x63, 0xb7, 0x22, 0x0e, 0xf1, 0x00, 0xe3, 0xbb, 0xad, 0x97, 0x1d, 0x2c,
                             0xe5, 0xd7, 0xb9, 0x1c, 0x4a, 0xea, 0x7c, 0x90, 0xc2, 0xd0, 0xc4, 0xcc, 0x3c,
                             0x70, 0x48, 0x2c, 0x7f, 0x1d, 0xf5, 0x76, 0x9c, 0x09, 0x03, 0x05, 0xca};
constexpr Bytes64 kZeros{};

// A second key, tests/fixtures/test-release-key.pem, as a release key beside the root above, and
// its signature over kDigest: key statements hold such keys, and a rotation carries signatures of
// two roots over one statement.
constexpr Bytes32 kReleaseX{0xb1, 0x58, 0x30, 0xd9, 0xef, 0x24, 0x74, 0x2f, 0x34, 0x10, 0x71,
                            0x43, 0x31, 0x83, 0x21, 0xbd, 0x3d, 0xd7, 0xee, 0x10, 0xea, 0x98,
                            0x77, 0xa2, 0x2a, 0x0d, 0xdf, 0xfd, 0xab, 0x7b, 0xfd, 0x99};
constexpr Bytes32 kReleaseY{0x1f, 0xcb, 0x65, 0x08, 0x75, 0x5a, 0x42, 0x4a, 0xa2, 0x6b, 0xca,
                            0x91, 0x57, 0x91, 0x7d, 0xf6, 0x76, 0x76, 0x6a, 0x62, 0x2a, 0xde,
                            0x49, 0x8b, 0x59, 0xc9, 0x4f, 0xb8, 0x47, 0x16, 0x56, 0xe8};
constexpr Bytes64 kReleaseSignature{
    0x3e, 0x71, 0xe0, 0x97, 0xcf, 0x17, 0xe3, 0x7e, 0xb1, 0x30, 0x49, 0xd9, 0x6d, 0x67, 0x2a, 0x5a,
    0xb4, 0x87, 0x7d, 0xca, 0x5a, 0x93, 0x7b, 0x45, 0xd7, 0x99, 0x7d, 0x3a, 0x04, 0xcf, 0xea, 0x7a,
    0xf2, 0x62, 0x51, 0xd8, 0xe3, 0x0c, 0x64, 0x87, 0x00, 0xa7, 0x8f, 0x08, 0x73, 0xf4, 0x58, 0x10,
    0xea, 0x78, 0x74, 0xe0, 0x17, 0xe1, 0xc9, 0x61, 0xe7, 0xb1, 0x6d, 0x3f, 0xe7, 0x77, 0x4a, 0x4c};

struct Outcome
{
    CryptoStatus open = kCryptoFailure;
    CryptoStatus import = kCryptoFailure;
    CryptoStatus verify = kCryptoFailure;
    bool verified = false;
};

// The three steps in the order the verifier takes them; verification only after an import.
Outcome verifyWithKey(const Bytes32& x, const Bytes32& y, const Bytes32& digest, const Bytes64& signature)
{
    Outcome outcome;
    EcdsaP256Verifier verifier;
    outcome.open = verifier.openStatus();
    if (!cryptoSucceeded(outcome.open))
        return outcome;
    outcome.import = verifier.importPublicKey(x, y);
    if (!cryptoSucceeded(outcome.import))
        return outcome;
    outcome.verify = verifier.verifyDigest(digest, signature);
    outcome.verified = cryptoSucceeded(outcome.verify);
    return outcome;
}

Outcome verify(const Bytes32& y, const Bytes32& digest, const Bytes64& signature)
{
    return verifyWithKey(kX, y, digest, signature);
}

std::string describe(const Outcome& outcome)
{
    return "open " + hexStatus(outcome.open) + ", import " + hexStatus(outcome.import) + ", verify " +
           hexStatus(outcome.verify);
}

// A well-formed signature that does not match must fail with the implementation's own status;
// one that is no signature at all (r or s zero) may fail with any.
void checkRefused(LayerCheck& log, const std::string& name, const Outcome& outcome,
                  CryptoStatus expectedStatus)
{
    const bool statusMatches = expectedStatus == 0 || outcome.verify == expectedStatus;
    log.check(cryptoSucceeded(outcome.import) && !outcome.verified && statusMatches, name, describe(outcome));
}

} // namespace

void runSignatureCases(LayerCheck& log, const SignatureBehaviour& behaviour)
{
    log.setGroup("signature");

    const Outcome valid = verify(kY, kDigest, kSignature);
    log.check(valid.verified, "valid signature verifies", describe(valid));

    const CryptoStatus mismatch = behaviour.invalidSignatureStatus;
    checkRefused(log, "modified catalog is refused", verify(kY, kModifiedDigest, kSignature), mismatch);
    checkRefused(log, "signature of zeros is refused", verify(kY, kDigest, kZeros), 0);

    Bytes64 flipped = kSignature;
    flipped[63] ^= 0x01;
    checkRefused(log, "signature with one bit changed is refused", verify(kY, kDigest, flipped), mismatch);

    // Each key verifies its own signature only: a release key cannot pass for the root that
    // signs key statements, nor one root's signature of a rotation for the other's.
    const Outcome release = verifyWithKey(kReleaseX, kReleaseY, kDigest, kReleaseSignature);
    log.check(release.verified, "release key signature verifies under the release key", describe(release));
    checkRefused(log, "release key signature is refused under the root key",
                 verifyWithKey(kX, kY, kDigest, kReleaseSignature), mismatch);
    checkRefused(log, "root signature is refused under the release key",
                 verifyWithKey(kReleaseX, kReleaseY, kDigest, kSignature), mismatch);

    const Outcome offCurve = verify(kOffCurveY, kDigest, kSignature);
    if (behaviour.importRefusesOffCurvePoint) {
        log.check(!cryptoSucceeded(offCurve.import), "point off the curve is refused at import",
                  describe(offCurve));
    } else {
        log.note("this implementation does not check the curve at import (" + describe(offCurve) +
                 "); checking that verification still fails");
        log.check(!offCurve.verified, "point off the curve never verifies", describe(offCurve));
    }

    // Verification without an imported key fails instead of using a stale or empty key.
    EcdsaP256Verifier verifier;
    const CryptoStatus withoutKey = verifier.verifyDigest(kDigest, kSignature);
    log.check(!cryptoSucceeded(withoutKey), "verification without a key fails", hexStatus(withoutKey));
}
