#pragma once

#include <QString>

class QIODevice;

// Files are hashed in reads of this many bytes, so memory stays bounded whatever the size.
inline constexpr qint64 kDigestReadUnit = 4 * 1024 * 1024;

// SHA-256 of everything readable from an open device, as 64 lower-case hexadecimal
// characters; empty when a read fails.
QString sha256Hex(QIODevice& device);

bool verifyFileSha256(const QString& path, const QString& expected, QString* error = nullptr);
