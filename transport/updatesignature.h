#pragma once

#include <QByteArray>
#include <QString>

// True when `signature` (the text of a detached ".sig" file: base64 of the raw 64-byte ECDSA P-256
// signature r||s) is valid for the SHA-256 of `payload`'s exact bytes under the embedded trust
// anchor ":/orvane/update-public-key.json". The anchor is read afresh on every call.
bool verifyUpdateSignature(const QByteArray& payload, const QByteArray& signature, QString* error = nullptr);
