#pragma once

// Internal to transport/ and its tests; production code calls verifyUpdateSignature().

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

struct UpdatePublicKey;

inline constexpr QLatin1StringView kEmbeddedAnchorPath{":/orvane/update-public-key.json"};

// Reads a trust anchor file. False with "The update trust anchor is unavailable." when it cannot
// be opened, or "... uses an unsupported algorithm." when it is no P-256 anchor; the coordinates
// are decoded but their size is left to the caller. `object` receives the whole anchor.
bool readAnchorFile(const QString& path, UpdatePublicKey* key, QString* error, QJsonObject* object = nullptr);

// The check of verifyUpdateSignature() against the trust anchor file at `anchorPath`, so tests can
// exercise missing and damaged anchors. The shipped anchor path is fixed inside verifyUpdateSignature().
bool verifyUpdateSignatureWithAnchor(const QString& anchorPath, const QByteArray& payload,
                                     const QByteArray& signature, QString* error = nullptr);
