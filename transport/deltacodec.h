#pragma once

// Binary deltas between two releases of a file. A delta rebuilds the new file from the old one by
// records of (seek, add, copy): a move of the old position by `seek`, then `add` bytes of the old
// file from there, each plus a difference byte (code that moved gets its addresses changed by
// small amounts, so most differences are zero), then `copy` new bytes taken as they are. The
// records, the differences and the new bytes are three zstd frames, so the delta is small and
// applies streaming with three bounded windows. Plain C++ on libzstd, so the Windows build checks
// the same code. A delta comes from the network and is read as hostile input.
//
// Layout: the 8 bytes "ORVDLT1\n", then four little-endian 64-bit counts (the new file's size and
// the lengths of the three frames), then the frames of the records, differences and new bytes.
// A record is three little-endian signed 64-bit numbers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

inline constexpr std::size_t kDeltaHeaderSize = 40;
// The largest window one of the three frames may ask for: applying a delta takes at most three of
// these (48 MiB) besides the old file.
inline constexpr int kDeltaWindowLogMax = 24;
// Files larger than this get no delta.
inline constexpr std::uint64_t kMaxDeltaFileSize = std::uint64_t(1) << 31;

struct DeltaRecord
{
    std::int64_t seek = 0;
    std::int64_t add = 0;
    std::int64_t copy = 0;
};

// The three streams of a delta before compression.
struct DeltaStreams
{
    std::uint64_t resultSize = 0;
    std::vector<DeltaRecord> records;
    std::vector<unsigned char> differences;
    std::vector<unsigned char> newBytes;
};

// Compresses the streams into the delta's bytes (`out` replaced) at zstd `level` (1 to 19).
bool encodeDelta(const DeltaStreams& streams, int level, std::vector<unsigned char>& out);

enum class DeltaStatus
{
    Applied,
    Truncated,   // a frame or the delta ended before the new file did
    Corrupt,     // a malformed header, frame or record, a checksum that does not match, leftovers
    WrongSize,   // the delta is for a new file of another size
    TooLarge,    // a window or size beyond the budget, or memory that could not be had
    ReadFailed,  // the delta could not be read
    WriteFailed, // the result could not be written
};

// Reads `size` bytes of the delta at `offset` into `buffer`: true only when all were read.
using DeltaReader = std::function<bool(std::uint64_t offset, unsigned char* buffer, std::size_t size)>;
// Takes the next bytes of the result; false stops the apply.
using DeltaSink = std::function<bool(const unsigned char* data, std::size_t size)>;

// Rebuilds the new file from base (held in memory for the whole call) and the delta of deltaSize
// bytes, streaming: the result goes to `sink` in pieces, exactly resultSize bytes when Applied.
// The caller still checks the result's digest.
DeltaStatus applyDelta(const unsigned char* base, std::size_t baseSize, std::uint64_t deltaSize,
                       std::uint64_t resultSize, const DeltaReader& reader, const DeltaSink& sink);

// One English phrase for a status, for the reason of a fallback ("the delta is truncated").
const char* deltaStatusText(DeltaStatus status);
