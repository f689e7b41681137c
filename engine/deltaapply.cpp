/*
 * Rebuilds one installed file from its delta in three checked steps: the delta's byte range is
 * hashed against the index, the installed base is mapped and hashed against the digest the delta
 * was made from, and the output is hashed as it streams to outPath. Every failure goes through
 * failWith, which fills the optional reason and returns false, so the caller gets one sentence per
 * failure.
 */
#include "engine/deltaapply.h"

#include "transport/deltacodec.h"
#include "transport/filedigest.h"

#include <QFile>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Read size for hashing a delta range, which keeps the buffer fixed whatever the delta's length.
constexpr qint64 kChunk = 256 * 1024;

bool failWith(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

// The digest of `length` bytes of the file from `offset` on.
QByteArray rangeSha256(QFile& file, qint64 offset, qint64 length)
{
    if (!file.seek(offset))
        return {};
    std::vector<char> buffer(static_cast<std::size_t>(kChunk));
    Sha256Hasher hash;
    // A read that ends early returns an empty digest rather than the digest of a partial range.
    for (qint64 left = length; left > 0;) {
        const qint64 count = file.read(buffer.data(), std::min(kChunk, left));
        if (count <= 0)
            return {};
        hash.addData(buffer.data(), count);
        left -= count;
    }
    return hash.result();
}

} // namespace

bool applyFileDelta(const QString& basePath, const QString& deltaPath, qint64 dataOffset, const FileDelta& file,
                    const QString& outPath, QString* reason)
{
    QFile delta(deltaPath);
    // Position of the delta inside deltaPath: with file.offset 1000 and dataOffset 800 the delta
    // starts at byte 200. A negative value means the delta lies before the part that deltaPath
    // holds.
    const qint64 at = file.offset - dataOffset;
    if (at < 0 || !delta.open(QIODevice::ReadOnly) || delta.size() < at + file.length)
        return failWith(reason, u"The delta of %1 could not be read."_s.arg(file.path));
    if (rangeSha256(delta, at, file.length) != file.deltaSha256)
        return failWith(reason, u"The delta of %1 did not match its index."_s.arg(file.path));

    QFile base(basePath);
    if (!base.open(QIODevice::ReadOnly) || base.size() != file.baseSize)
        return failWith(reason, u"The installed %1 is not the file its delta was made from."_s.arg(file.path));
    static const uchar kNothing = 0;
    // An empty base is not mapped. A static byte gives applyDelta a non-null pointer with length
    // zero, so the null check below catches only a failed map.
    const uchar* baseBytes = file.baseSize == 0 ? &kNothing : base.map(0, file.baseSize);
    if (!baseBytes)
        return failWith(reason, u"The installed %1 could not be read."_s.arg(file.path));
    Sha256Hasher baseHash;
    baseHash.addData(reinterpret_cast<const char*>(baseBytes), file.baseSize);
    if (baseHash.result() != file.baseSha256)
        return failWith(reason, u"The installed %1 is not the file its delta was made from."_s.arg(file.path));

    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failWith(reason, u"The new files could not be written to the staging folder."_s);
    Sha256Hasher resultHash;
    const DeltaStatus status = applyDelta(
        baseBytes, std::size_t(file.baseSize), quint64(file.length), quint64(file.size),
        [&](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
            // Offsets asked for are relative to the delta's start, so each read seeks to at plus
            // offset, and a short read fails the apply.
            return delta.seek(at + qint64(offset)) &&
                   delta.read(reinterpret_cast<char*>(buffer), qint64(size)) == qint64(size);
        },
        [&](const unsigned char* data, std::size_t size) {
            resultHash.addData(reinterpret_cast<const char*>(data), qint64(size));
            return out.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
        });
    // Flushing before close makes a failed buffered write show up in written.
    const bool written = out.flush();
    out.close();
    // Any failure removes the partial output. A write failure is reported first, then a decoding
    // status, and last a digest mismatch of a fully applied file.
    if (status != DeltaStatus::Applied || !written || resultHash.result() != file.sha256) {
        QFile::remove(outPath);
        if (status == DeltaStatus::WriteFailed || !written)
            return failWith(reason, u"The new files could not be written to the staging folder."_s);
        if (status != DeltaStatus::Applied)
            return failWith(reason, u"The delta of %1 could not be applied: %2."_s.arg(
                                        file.path, QString::fromLatin1(deltaStatusText(status))));
        return failWith(reason, u"A file rebuilt from its delta did not match the catalog: %1."_s.arg(file.path));
    }
    return true;
}
