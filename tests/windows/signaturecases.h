#pragma once

// ECDSA P-256 verification checked against fixed vectors, made once from the test key
// tests/fixtures/test-signing-key.pem: the same cases run against libcrypto natively and against
// CNG under Wine.

#include "platform/ecdsap256.h"

class LayerCheck;

// How one implementation reports what the interface leaves open.
struct SignatureBehaviour
{
    // The status of a well-formed signature that does not match; 0 accepts any failure.
    CryptoStatus invalidSignatureStatus = 0;
    // Whether a point off the curve is refused at import (CNG on Windows, libcrypto); when it is
    // not, the check moves to verification, which must still fail.
    bool importRefusesOffCurvePoint = true;
};

void runSignatureCases(LayerCheck& log, const SignatureBehaviour& behaviour);
