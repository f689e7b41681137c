#include "tools/orvane-publish/deltamaker.h"

#include "tools/orvane-publish/failure.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <divsufsort.h>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// A stretch counts as moved code when it agrees with the old file in more than this many bytes
// beyond the stretch the current alignment already explains.
constexpr std::int64_t kMatchSlack = 8;

struct Files
{
    const unsigned char* old;
    std::int64_t oldSize;
    const unsigned char* now;
    std::int64_t nowSize;
    std::vector<saidx_t> suffixes;
};

std::int64_t matchLength(const unsigned char* a, std::int64_t aSize, const unsigned char* b, std::int64_t bSize)
{
    const std::int64_t limit = std::min(aSize, bSize);
    std::int64_t i = 0;
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// The longest match of now[from..] in the old file, by binary search over the sorted suffixes.
std::int64_t longestMatch(const Files& files, std::int64_t from, std::int64_t* position)
{
    const unsigned char* wanted = files.now + from;
    const std::int64_t wantedSize = files.nowSize - from;
    std::int64_t low = 0;
    std::int64_t high = std::int64_t(files.suffixes.size()) - 1;
    while (high - low >= 2) {
        const std::int64_t middle = low + (high - low) / 2;
        const std::int64_t at = files.suffixes[std::size_t(middle)];
        const std::int64_t size = std::min(files.oldSize - at, wantedSize);
        if (std::memcmp(files.old + at, wanted, std::size_t(size)) < 0)
            low = middle;
        else
            high = middle;
    }
    const std::int64_t lowAt = files.suffixes[std::size_t(low)];
    const std::int64_t highAt = files.suffixes[std::size_t(high)];
    const std::int64_t lowLength = matchLength(files.old + lowAt, files.oldSize - lowAt, wanted, wantedSize);
    const std::int64_t highLength = matchLength(files.old + highAt, files.oldSize - highAt, wanted, wantedSize);
    *position = lowLength >= highLength ? lowAt : highAt;
    return std::max(lowLength, highLength);
}

// A record that takes `add` bytes at oldFrom and new bytes up to copyEnd; the old position is
// moved to oldFrom first. Records that would rebuild nothing are left out.
void addRecord(const Files& files, DeltaStreams* streams, std::int64_t newFrom, std::int64_t oldFrom,
               std::int64_t add, std::int64_t copyEnd, std::int64_t* oldCursor)
{
    const std::int64_t copy = copyEnd - (newFrom + add);
    if (add + copy == 0)
        return;
    for (std::int64_t i = 0; i < add; ++i)
        streams->differences.push_back(static_cast<unsigned char>(files.now[newFrom + i] - files.old[oldFrom + i]));
    streams->newBytes.insert(streams->newBytes.end(), files.now + newFrom + add, files.now + copyEnd);
    streams->records.push_back({oldFrom - *oldCursor, add, copy});
    *oldCursor = oldFrom + add;
}

} // namespace

bool diffBytes(const unsigned char* base, std::size_t baseSize, const unsigned char* target,
               std::size_t targetSize, DeltaStreams* streams)
{
    constexpr std::size_t kLimit = std::size_t(std::numeric_limits<saidx_t>::max());
    if (baseSize >= kLimit || targetSize >= kLimit || targetSize > kMaxDeltaFileSize)
        return false;
    *streams = {};
    streams->resultSize = targetSize;
    Files files{base, std::int64_t(baseSize), target, std::int64_t(targetSize), {}};
    if (baseSize == 0) {
        // Nothing to match against: the whole file is new bytes.
        std::int64_t cursor = 0;
        addRecord(files, streams, 0, 0, 0, std::int64_t(targetSize), &cursor);
        return true;
    }
    files.suffixes.resize(baseSize);
    if (divsufsort(base, files.suffixes.data(), saidx_t(baseSize)) != 0)
        return false;
    streams->differences.reserve(targetSize);

    const std::int64_t oldSize = files.oldSize;
    const std::int64_t newSize = files.nowSize;
    const unsigned char* old = base;
    const unsigned char* now = target;
    std::int64_t scan = 0, length = 0, position = 0;
    std::int64_t lastScan = 0, lastPosition = 0, lastOffset = 0, oldCursor = 0;
    while (scan < newSize) {
        // Walk on until a match is found that the current alignment (old = new + lastOffset) does
        // not already explain.
        std::int64_t oldScore = 0;
        std::int64_t scored = scan += length;
        for (; scan < newSize; ++scan) {
            length = longestMatch(files, scan, &position);
            for (; scored < scan + length; ++scored) {
                if (scored + lastOffset < oldSize && old[scored + lastOffset] == now[scored])
                    ++oldScore;
            }
            if ((length == oldScore && length != 0) || length > oldScore + kMatchSlack)
                break;
            if (scan + lastOffset < oldSize && old[scan + lastOffset] == now[scan])
                --oldScore;
        }
        if (length == oldScore && scan != newSize)
            continue;

        // How far the previous alignment reaches forward, and the new one backward, each as long
        // as at least half of its bytes agree.
        std::int64_t forward = 0;
        for (std::int64_t i = 0, same = 0, best = 0; lastScan + i < scan && lastPosition + i < oldSize;) {
            if (old[lastPosition + i] == now[lastScan + i])
                ++same;
            ++i;
            if (same * 2 - i > best * 2 - forward) {
                best = same;
                forward = i;
            }
        }
        std::int64_t backward = 0;
        if (scan < newSize) {
            for (std::int64_t i = 1, same = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
                if (old[position - i] == now[scan - i])
                    ++same;
                if (same * 2 - i > best * 2 - backward) {
                    best = same;
                    backward = i;
                }
            }
        }
        // Where the two overlap, the cut goes where the bytes agree best.
        if (lastScan + forward > scan - backward) {
            const std::int64_t overlap = (lastScan + forward) - (scan - backward);
            std::int64_t score = 0, best = 0, cut = 0;
            for (std::int64_t i = 0; i < overlap; ++i) {
                if (now[lastScan + forward - overlap + i] == old[lastPosition + forward - overlap + i])
                    ++score;
                if (now[scan - backward + i] == old[position - backward + i])
                    --score;
                if (score > best) {
                    best = score;
                    cut = i + 1;
                }
            }
            forward += cut - overlap;
            backward -= cut;
        }
        addRecord(files, streams, lastScan, lastPosition, forward, scan - backward, &oldCursor);
        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
    }
    return true;
}

QByteArray makeFileDelta(const QString& basePath, const QString& targetPath, QString* error)
{
    QFile base(basePath);
    QFile target(targetPath);
    if (!base.open(QIODevice::ReadOnly) || !target.open(QIODevice::ReadOnly)) {
        fail(error, u"Could not read %1 or %2."_s.arg(basePath, targetPath));
        return {};
    }
    // Mapped rather than read: the sort needs the old file whole, and the pages stay the kernel's.
    const auto map = [](QFile& file) -> const unsigned char* {
        static const unsigned char empty = 0;
        return file.size() == 0 ? &empty : file.map(0, file.size());
    };
    const unsigned char* baseBytes = map(base);
    const unsigned char* targetBytes = map(target);
    DeltaStreams streams;
    std::vector<unsigned char> delta;
    if (!baseBytes || !targetBytes ||
        !diffBytes(baseBytes, std::size_t(base.size()), targetBytes, std::size_t(target.size()), &streams) ||
        !encodeDelta(streams, kDeltaLevel, delta)) {
        fail(error, u"Could not make the delta from %1 to %2."_s.arg(basePath, targetPath));
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(delta.data()), qsizetype(delta.size()));
}
