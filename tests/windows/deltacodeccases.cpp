/*
 * Builds delta streams by hand, encodes them, and applies the result to the old file through read
 * and write callbacks. The first check is an exact rebuild. Then truncated, damaged, wrongly
 * sized, oversized and out-of-range deltas must each get a refusal status. A last case edits an
 * encoded delta so that the first frame after its header asks for too large a window.
 */
#include "tests/windows/deltacodeccases.h"

#include "tests/windows/layercheck.h"
#include "transport/deltacodec.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Pseudo-random bytes from a linear congruential generator; different seeds give unrelated old and
// new data.
Bytes sample(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (unsigned char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

struct Result
{
    DeltaStatus status = DeltaStatus::Corrupt;
    Bytes bytes;
};

// Serves reads from delta, refusing any range past its end, and appends each written piece to the
// result.
Result apply(const Bytes& base, const Bytes& delta, std::uint64_t resultSize)
{
    Result result;
    result.status = applyDelta(
        base.data(), base.size(), delta.size(), resultSize,
        [&delta](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
            // Written this way so that offset + size cannot overflow.
            if (offset > delta.size() || size > delta.size() - offset)
                return false;
            std::memcpy(buffer, delta.data() + offset, size);
            return true;
        },
        [&result](const unsigned char* data, std::size_t size) {
            result.bytes.insert(result.bytes.end(), data, data + size);
            return true;
        });
    return result;
}

} // namespace

void runDeltaCodecCases(LayerCheck& log)
{
    log.setGroup("delta codec");
    // The new file: the old one with a stretch changed by small amounts (as moved code's
    // addresses are), a run of new bytes, and the old file's start again at the end.
    const Bytes base = sample(300000, 7);
    // 200000 + 5000 + 70000 makes 275000 bytes in all.
    Bytes target(base.begin(), base.begin() + 200000);
    for (std::size_t i = 1000; i < 200000; i += 9)
        target[i] = static_cast<unsigned char>(target[i] + 3);
    const Bytes fresh = sample(5000, 8);
    target.insert(target.end(), fresh.begin(), fresh.end());
    target.insert(target.end(), base.begin(), base.begin() + 70000);

    DeltaStreams streams;
    streams.resultSize = target.size();
    streams.records = {{0, 200000, 5000}, {-200000, 70000, 0}};
    for (std::size_t i = 0; i < 200000; ++i)
        streams.differences.push_back(static_cast<unsigned char>(target[i] - base[i]));
    // The copied start of the old file needs no change, so 70000 zeros.
    streams.differences.insert(streams.differences.end(), 70000, 0);
    streams.newBytes = fresh;
    Bytes delta;
    log.check(encodeDelta(streams, 19, delta), "a delta is made");
    // Allows 20000 bytes over the 5000 new bytes for the records and the mostly-zero differences.
    log.check(delta.size() < fresh.size() + 20000, "the delta is little more than the new bytes",
              std::to_string(delta.size()));
    const Result applied = apply(base, delta, target.size());
    log.check(applied.status == DeltaStatus::Applied && applied.bytes == target,
              "the delta rebuilds the new file exactly", deltaStatusText(applied.status));

    // The last 9 bytes are dropped.
    Bytes cut(delta.begin(), delta.end() - 9);
    log.check(apply(base, cut, target.size()).status == DeltaStatus::Truncated, "a truncated delta is refused");
    Bytes flipped = delta;
    // One bit is flipped in the middle, and any refusal status is accepted.
    flipped[flipped.size() / 2] ^= 0x40;
    log.check(apply(base, flipped, target.size()).status != DeltaStatus::Applied, "a damaged delta is refused");
    log.check(apply(base, delta, target.size() + 1).status == DeltaStatus::WrongSize,
              "a delta for another size is refused");
    log.check(apply(base, delta, std::uint64_t(1) << 40).status == DeltaStatus::TooLarge,
              "a huge declared size is refused");
    // The old file is cut to 100000 bytes while the first record copies 200000.
    const Bytes shortBase(base.begin(), base.begin() + 100000);
    log.check(apply(shortBase, delta, target.size()).status == DeltaStatus::Corrupt,
              "a record reaching past the old file is refused");

    // A records frame that asks for a 1 GiB window: refused before any memory is set aside.
    DeltaStreams small;
    small.resultSize = 1;
    small.records = {{0, 0, 1}};
    small.newBytes = {42};
    Bytes wide;
    encodeDelta(small, 3, wide);
    std::uint64_t length = 0;
    // The 8 bytes at offset 16 are read little-endian as the length of the first frame after the
    // header. That frame is then swapped for the 9-byte one below, and the length is rewritten to
    // match.
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | wide[16 + static_cast<std::size_t>(i)];
    const unsigned char frame[] = {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0xa0, 0x01, 0x00, 0x00};
    wide.erase(wide.begin() + kDeltaHeaderSize, wide.begin() + static_cast<std::ptrdiff_t>(kDeltaHeaderSize + length));
    wide.insert(wide.begin() + kDeltaHeaderSize, frame, frame + sizeof frame);
    for (int i = 0; i < 8; ++i)
        wide[16 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(sizeof frame >> (8 * i));
    log.check(apply(base, wide, 1).status == DeltaStatus::TooLarge, "a window beyond the budget is refused");
}
