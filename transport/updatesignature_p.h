#pragma once

// Internal to transport/ and its tests; production code calls verifyUpdateSignature().

#include <QByteArray>
#include <QString>

// The check of verifyUpdateSignature() against the trust anchor file at `anchorPath`, so tests can
// exercise missing and damaged anchors. The shipped anchor path is fixed inside verifyUpdateSignature().
bool verifyUpdateSignatureWithAnchor(const QString& anchorPath, const QByteArray& payload,
                                     const QByteArray& signature, QString* error = nullptr);
