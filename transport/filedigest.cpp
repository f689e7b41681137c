#include "transport/filedigest.h"

#include "buildconfig.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <cstddef>
#include <memory>

#if ORVANE_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#else
#include <QCryptographicHash>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kSha256HexLength = 64;

#if ORVANE_HAVE_LIBCRYPTO
// libcrypto picks the fastest SHA-256 the CPU offers (SHA extensions, AVX2), well ahead of the
// portable fallback.
class Sha256
{
public:
    Sha256() : m_context(EVP_MD_CTX_new())
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
    }

    bool add(const char* data, qint64 size)
    {
        m_ok = m_ok && EVP_DigestUpdate(m_context.get(), data, static_cast<std::size_t>(size)) == 1;
        return m_ok;
    }

    // Empty when libcrypto failed at any step.
    QByteArray result()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
            return {};
        return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
    }

private:
    struct ContextFree
    {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    std::unique_ptr<EVP_MD_CTX, ContextFree> m_context;
    bool m_ok = false;
};
#else
class Sha256
{
public:
    bool add(const char* data, qint64 size)
    {
        m_hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
        return true;
    }

    QByteArray result() const { return m_hash.result(); }

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};
#endif

} // namespace

class Sha256Hasher::Implementation : public Sha256
{};

Sha256Hasher::Sha256Hasher() : m_implementation(std::make_unique<Implementation>()) {}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::addData(const char* data, qint64 size)
{
    m_implementation->add(data, size);
}

QByteArray Sha256Hasher::result()
{
    return m_implementation->result();
}

QString sha256Hex(QIODevice& device)
{
    Sha256 hash;
    // One buffer for the whole device: the memory used stays at one read unit however large the file.
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(kDigestReadUnit));
    for (;;) {
        const qint64 count = device.read(buffer.get(), kDigestReadUnit);
        if (count < 0)
            return {};
        if (count == 0)
            break;
        if (!hash.add(buffer.get(), count))
            return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString fileSha256Hex(const QString& path)
{
    QFile file(path);
    // Unbuffered, so each read lands straight in the hash buffer instead of passing through QIODevice's own.
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? sha256Hex(file) : QString();
}

bool checkSha256Text(const QString& expected, QString* error)
{
    if (expected.size() == kSha256HexLength)
        return true;
    if (error)
        *error = u"A valid SHA-256 value is required."_s;
    return false;
}

bool checkSha256(const QString& actual, const QString& expected, QString* error)
{
    if (expected.toLower() == actual)
        return true;
    // One arg() call, so a '%' inside the expected text is never taken for a placeholder.
    if (error)
        *error = u"SHA-256 verification failed (expected %1, got %2)."_s.arg(expected, actual);
    return false;
}

bool verifyFileSha256(const QString& path, const QString& expected, QString* error)
{
    if (!checkSha256Text(expected, error))
        return false;
    // A file that opens but cannot be read to its end is as unusable as one that does not open.
    const QString actual = fileSha256Hex(path);
    if (actual.isEmpty()) {
        if (error)
            *error = u"Could not open the downloaded file for verification."_s;
        return false;
    }
    return checkSha256(actual, expected, error);
}
