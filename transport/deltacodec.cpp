/*
 * Writes and applies the binary deltas laid out in the header, on libzstd. encodeDelta lays the
 * records out as 24-byte triples, compresses the records, differences and new bytes into one
 * checksummed frame each, and writes the frame lengths into the zeroed header once they are known.
 * applyDelta checks the header and that the three frames exactly fill the delta, then opens a
 * FrameReader on each; every frame header is checked before any byte reaches the sink. It then
 * reads one record at a time and pulls that record's add and copy bytes from the other two
 * readers. Each FrameReader fetches its own compressed bytes through the shared DeltaReader with a
 * 64 KiB input buffer, so the three frames decode side by side.
 */
#include "transport/deltacodec.h"

#define ZSTD_STATIC_LINKING_ONLY // frame header reading
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'D', 'L', 'T', '1', '\n'};
// Three 8-byte fields per record: seek, add, copy.
constexpr std::size_t kRecordSize = 24;
constexpr std::size_t kInputChunk = 64 * 1024;
constexpr std::size_t kOutputChunk = 64 * 1024;

struct DCtxDeleter
{
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
struct CCtxDeleter
{
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Little-endian: byte i holds bits 8i to 8i+7, so 0x0102 becomes 02 01 00 00 00 00 00 00. A
// negative int64 cast to uint64 keeps its two's-complement bits, and getU64 followed by an int64
// cast restores it.
void putU64(unsigned char* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t getU64(const unsigned char* at)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

bool compressFrame(const unsigned char* data, std::size_t size, int level, std::vector<unsigned char>& out)
{
    const std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
    if (!context)
        return false;
    ZSTD_CCtx* const c = context.get();
    // The window stays within what the applier allows; the checksum refuses a frame that decodes
    // to other bytes.
    if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, kDeltaWindowLogMax)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)))
        return false;
    const std::size_t start = out.size();
    // ZSTD_compressBound is the worst case for `size` input bytes, so compress2 cannot run out of
    // room; the tail is trimmed to what was written.
    out.resize(start + ZSTD_compressBound(size));
    const std::size_t written = ZSTD_compress2(c, out.data() + start, out.size() - start, data, size);
    if (ZSTD_isError(written))
        return false;
    out.resize(start + written);
    return true;
}

// One of the delta's three frames, decoded on demand from its place in the delta.
class FrameReader
{
public:
    FrameReader(const DeltaReader& reader, std::uint64_t start, std::uint64_t length)
        : m_reader(reader), m_position(start), m_end(start + length), m_input(kInputChunk)
    {}

    DeltaStatus open()
    {
        // The header first: one plain frame whose window is within the budget, before the
        // decoder sets any memory aside for it.
        unsigned char header[ZSTD_FRAMEHEADERSIZE_MAX];
        // A frame shorter than the largest header reads only its own bytes. An empty frame reads
        // nothing, and getFrameHeader then asks for more, which gives Truncated.
        const std::size_t available = std::size_t(std::min<std::uint64_t>(sizeof header, m_end - m_position));
        if (available > 0 && !m_reader(m_position, header, available))
            return DeltaStatus::ReadFailed;
        ZSTD_frameHeader frame{};
        const std::size_t need = ZSTD_getFrameHeader(&frame, header, available);
        if (ZSTD_isError(need))
            return DeltaStatus::Corrupt;
        if (need != 0)
            return DeltaStatus::Truncated;
        // Skippable frames and frames that name a dictionary are refused, since the decoder is
        // given no dictionary.
        if (frame.frameType != ZSTD_frame || frame.dictID != 0)
            return DeltaStatus::Corrupt;
        if (frame.windowSize > (std::uint64_t(1) << kDeltaWindowLogMax))
            return DeltaStatus::TooLarge;
        // The same window limit is also set on the decoder, so a frame that passed the header
        // check still cannot make it allocate more.
        m_context.reset(ZSTD_createDCtx());
        if (!m_context ||
            ZSTD_isError(ZSTD_DCtx_setParameter(m_context.get(), ZSTD_d_windowLogMax, kDeltaWindowLogMax)))
            return DeltaStatus::TooLarge;
        return DeltaStatus::Applied;
    }

    // Exactly `size` decoded bytes into `out`.
    DeltaStatus read(unsigned char* out, std::size_t size)
    {
        ZSTD_outBuffer output{out, size, 0};
        while (output.pos < output.size) {
            if (m_in.pos == m_in.size) {
                // Once zstd has reported the frame's end, or the frame's bytes are used up, no
                // more output can come.
                if (m_ended || m_position == m_end)
                    return DeltaStatus::Truncated;
                const std::size_t count = std::size_t(std::min<std::uint64_t>(m_input.size(), m_end - m_position));
                if (!m_reader(m_position, m_input.data(), count))
                    return DeltaStatus::ReadFailed;
                m_position += count;
                m_in = {m_input.data(), count, 0};
            }
            const std::size_t result = ZSTD_decompressStream(m_context.get(), &output, &m_in);
            if (ZSTD_isError(result)) {
                const ZSTD_ErrorCode code = ZSTD_getErrorCode(result);
                return code == ZSTD_error_memory_allocation || code == ZSTD_error_frameParameter_windowTooLarge
                           ? DeltaStatus::TooLarge
                           : DeltaStatus::Corrupt;
            }
            if (result == 0) {
                m_ended = true;
                if (output.pos < output.size)
                    return DeltaStatus::Truncated;
            }
        }
        return DeltaStatus::Applied;
    }

    // True when the frame gives no byte more, ends, and fills its place exactly.
    bool isFinished()
    {
        if (!m_ended) {
            unsigned char spare = 0;
            if (read(&spare, 1) != DeltaStatus::Truncated || !m_ended)
                return false;
        }
        return m_in.pos == m_in.size && m_position == m_end;
    }

private:
    const DeltaReader& m_reader;
    std::uint64_t m_position;
    const std::uint64_t m_end;
    std::vector<unsigned char> m_input;
    ZSTD_inBuffer m_in{nullptr, 0, 0};
    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> m_context;
    bool m_ended = false;
};

} // namespace

bool encodeDelta(const DeltaStreams& streams, int level, std::vector<unsigned char>& out)
{
    std::vector<unsigned char> records(streams.records.size() * kRecordSize);
    for (std::size_t i = 0; i < streams.records.size(); ++i) {
        const DeltaRecord& record = streams.records[i];
        putU64(records.data() + i * kRecordSize, std::uint64_t(record.seek));
        putU64(records.data() + i * kRecordSize + 8, std::uint64_t(record.add));
        putU64(records.data() + i * kRecordSize + 16, std::uint64_t(record.copy));
    }
    // The header is zeroed and the frames are appended after it; the result size and the three
    // lengths are filled in once all frames exist. For lengths 100, 50 and 30, out ends up 220
    // bytes long.
    out.assign(kDeltaHeaderSize, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    std::uint64_t lengths[3] = {};
    const std::vector<unsigned char>* parts[3] = {&records, &streams.differences, &streams.newBytes};
    for (int i = 0; i < 3; ++i) {
        const std::size_t before = out.size();
        if (!compressFrame(parts[i]->data(), parts[i]->size(), level, out))
            return false;
        lengths[i] = out.size() - before;
    }
    putU64(out.data() + 8, streams.resultSize);
    for (int i = 0; i < 3; ++i)
        putU64(out.data() + 16 + 8 * i, lengths[i]);
    return true;
}

DeltaStatus applyDelta(const unsigned char* base, std::size_t baseSize, std::uint64_t deltaSize,
                       std::uint64_t resultSize, const DeltaReader& reader, const DeltaSink& sink)
{
    if (resultSize > kMaxDeltaFileSize || baseSize > kMaxDeltaFileSize)
        return DeltaStatus::TooLarge;
    if (deltaSize < kDeltaHeaderSize)
        return DeltaStatus::Truncated;
    unsigned char header[kDeltaHeaderSize];
    if (!reader(0, header, sizeof header))
        return DeltaStatus::ReadFailed;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return DeltaStatus::Corrupt;
    if (getU64(header + 8) != resultSize)
        return DeltaStatus::WrongSize;
    std::uint64_t starts[3] = {};
    std::uint64_t lengths[3] = {};
    std::uint64_t at = kDeltaHeaderSize;
    // The comparison is written as a subtraction so that a huge length cannot overflow `at`, and
    // at <= deltaSize holds on every pass. With deltaSize 100 and lengths 30, 30 and 50, the third
    // gives Truncated because only 0 bytes are left.
    for (int i = 0; i < 3; ++i) {
        lengths[i] = getU64(header + 16 + 8 * i);
        if (lengths[i] > deltaSize - at)
            return DeltaStatus::Truncated; // a frame said to reach past the end of the delta
        starts[i] = at;
        at += lengths[i];
    }
    // Bytes after the last frame count as leftovers.
    if (at != deltaSize)
        return DeltaStatus::Corrupt;

    FrameReader records(reader, starts[0], lengths[0]);
    FrameReader differences(reader, starts[1], lengths[1]);
    FrameReader newBytes(reader, starts[2], lengths[2]);
    for (FrameReader* frame : {&records, &differences, &newBytes}) {
        if (const DeltaStatus opened = frame->open(); opened != DeltaStatus::Applied)
            return opened;
    }

    std::vector<unsigned char> buffer(kOutputChunk);
    // `length` bytes of the frame to the sink, each added to the old file's byte at the same place
    // when `old` is given.
    const auto pass = [&](FrameReader& frame, std::uint64_t length, const unsigned char* old) {
        // Output goes out in pieces of at most 64 KiB; `done` also indexes `old`, so difference i
        // meets old byte i.
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t piece = std::size_t(std::min<std::uint64_t>(buffer.size(), length - done));
            if (const DeltaStatus read = frame.read(buffer.data(), piece); read != DeltaStatus::Applied)
                return read;
            if (old) {
                // The sum wraps modulo 256: old 0xF0 plus difference 0x20 gives 0x10.
                for (std::size_t i = 0; i < piece; ++i)
                    buffer[i] = static_cast<unsigned char>(buffer[i] + old[done + i]);
            }
            if (!sink(buffer.data(), piece))
                return DeltaStatus::WriteFailed;
            done += piece;
        }
        return DeltaStatus::Applied;
    };
    std::uint64_t written = 0;
    std::uint64_t oldPosition = 0;
    while (written < resultSize) {
        unsigned char fields[kRecordSize];
        if (const DeltaStatus read = records.read(fields, sizeof fields); read != DeltaStatus::Applied)
            return read;
        const auto seek = std::int64_t(getU64(fields));
        const auto add = std::int64_t(getU64(fields + 8));
        const auto copy = std::int64_t(getU64(fields + 16));
        // The old position may move anywhere inside the old file, and nowhere else.
        if (seek < -std::int64_t(oldPosition) || seek > std::int64_t(baseSize - oldPosition))
            return DeltaStatus::Corrupt;
        // After the check above, oldPosition stays within 0 to baseSize. For oldPosition 10 and
        // baseSize 100, seek may be -10 to 90.
        oldPosition = std::uint64_t(std::int64_t(oldPosition) + seek);
        const std::uint64_t left = resultSize - written;
        // Every record makes progress and stays inside both files.
        if (add < 0 || copy < 0 || (add == 0 && copy == 0) || std::uint64_t(add) > left ||
            std::uint64_t(copy) > left - std::uint64_t(add) || std::uint64_t(add) > baseSize - oldPosition)
            return DeltaStatus::Corrupt;
        // For the record (4, 3, 2) at oldPosition 0, old bytes 4 to 6 each get a difference byte
        // added, then 2 new bytes follow; written grows by 5 and oldPosition ends at 7.
        if (const DeltaStatus added = pass(differences, std::uint64_t(add), base + oldPosition);
            added != DeltaStatus::Applied)
            return added;
        if (const DeltaStatus copied = pass(newBytes, std::uint64_t(copy), nullptr);
            copied != DeltaStatus::Applied)
            return copied;
        written += std::uint64_t(add) + std::uint64_t(copy);
        // Only `add` advances the old position, because copied bytes do not come from the old
        // file.
        oldPosition += std::uint64_t(add);
    }
    // Records, differences or new bytes left over once the result is complete make the delta
    // Corrupt. With resultSize 0 the loop never runs, and all three frames must decode to nothing.
    if (!records.isFinished() || !differences.isFinished() || !newBytes.isFinished())
        return DeltaStatus::Corrupt;
    return DeltaStatus::Applied;
}

const char* deltaStatusText(DeltaStatus status)
{
    switch (status) {
    case DeltaStatus::Applied:
        return "the delta was applied";
    case DeltaStatus::Truncated:
        return "the delta is truncated";
    case DeltaStatus::Corrupt:
        return "the delta is corrupt";
    case DeltaStatus::WrongSize:
        return "the delta is for a file of another size";
    case DeltaStatus::TooLarge:
        return "the delta needs more memory than allowed";
    case DeltaStatus::ReadFailed:
        return "the delta could not be read";
    case DeltaStatus::WriteFailed:
        return "the rebuilt file could not be written";
    }
    // Reached only for a value outside the enumerators listed above.
    return "the delta could not be applied";
}
