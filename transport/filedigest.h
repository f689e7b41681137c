#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QIODevice;

// SHA-256 fed piece by piece, with the fastest implementation the build has.
class Sha256Hasher
{
public:
    Sha256Hasher();
    ~Sha256Hasher();

    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void addData(const char* data, qint64 size);
    // The 32-byte digest; empty when the implementation failed at any step.
    QByteArray result();

private:
    class Implementation;
    std::unique_ptr<Implementation> m_implementation;
};

// Files are hashed in reads of this many bytes, so memory stays bounded whatever the size.
inline constexpr qint64 kDigestReadUnit = 4 * 1024 * 1024;

// SHA-256 of everything readable from an open device, as 64 lower-case hexadecimal
// characters; empty when a read fails.
QString sha256Hex(QIODevice& device);

// The same for the file at path; empty when it cannot be opened or read.
QString fileSha256Hex(const QString& path);

bool verifyFileSha256(const QString& path, const QString& expected, QString* error = nullptr);

// The two checks of verifyFileSha256, with its messages, for a digest taken while the file was
// read for another purpose. The first tests the expected text's length only.
bool checkSha256Text(const QString& expected, QString* error = nullptr);
bool checkSha256(const QString& actual, const QString& expected, QString* error = nullptr);
