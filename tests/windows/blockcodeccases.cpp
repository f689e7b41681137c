/*
 * Deflates a sample block by block, then checks the result three ways: whole through plain zlib,
 * one block at a time through inflateBlock, and against cut, damaged, merged or mislabelled blocks
 * that must be refused. Independent blocks are inflated alone, and chained ones with all output
 * before them as dictionary. Empty input and incompressible noise close the run. Each outcome is
 * logged to the LayerCheck under the block codec group.
 */
#include "tests/windows/blockcodeccases.h"

#include "tests/windows/layercheck.h"
#include "transport/blockcodec.h"

#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Text-like runs mixed with noise, so that blocks compress and back-references would cross block
// boundaries if the flushes did not cut them.
Bytes sampleData(std::size_t size)
{
    // Every third run of 1000 bytes is noise and the rest repeat a 22-character text: bytes 0 to
    // 999 are noise, 1000 to 2999 text, and 3000 to 3999 noise again.
    Bytes data(size);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        // A linear congruential step. Unsigned overflow wraps it modulo 2^32, and only the top
        // byte is used.
        state = state * 1103515245u + 12345u;
        data[i] = (i / 1000) % 3 == 0 ? static_cast<unsigned char>(state >> 24)
                                      : static_cast<unsigned char>("orvane motion encoder "[i % 22]);
    }
    return data;
}

struct Stream
{
    Bytes compressed;
    // Holds one entry per block plus the end offset, so block i runs from starts[i] up to starts[i
    // + 1].
    std::vector<std::size_t> starts; // where each block's compressed bytes begin
    std::uint32_t crc = 0;
};

Stream deflateInBlocks(const Bytes& data, int level, BlockFormat format = BlockFormat::Independent)
{
    Stream stream;
    BlockDeflater deflater(level, format);
    for (std::size_t at = 0; at < data.size(); at += kPackageBlockSize) {
        const std::size_t size = std::min(kPackageBlockSize, data.size() - at);
        stream.starts.push_back(stream.compressed.size());
        // Only the block that ends the input is marked last.
        deflater.addBlock(data.data() + at, size, at + size == data.size(), stream.compressed);
    }
    // Empty input adds no block, so finishEmpty writes the stream's end, and starts holds only the
    // end offset, which means zero blocks.
    if (data.empty())
        deflater.finishEmpty(stream.compressed);
    stream.starts.push_back(stream.compressed.size());
    stream.crc = deflater.crc32();
    return stream;
}

// The whole stream through plain zlib, as any ZIP reader inflates an entry.
bool inflatesWhole(const Bytes& compressed, const Bytes& expected)
{
    // One byte more than expected, so an output that is too long shows as a wrong total_out or an
    // unfinished stream.
    Bytes out(expected.size() + 1);
    z_stream z{};
    // -15 selects raw deflate with a 32 KiB window and no zlib header or trailer, the form ZIP
    // stores.
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    z.next_in = const_cast<unsigned char*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    // Also requires all input to be used, so bytes left after the stream's end fail the check.
    const bool ok = status == Z_STREAM_END && z.total_out == expected.size() && z.avail_in == 0 &&
                    std::equal(expected.begin(), expected.end(), out.begin());
    inflateEnd(&z);
    return ok;
}

bool inflatesAlone(const Bytes& compressed, std::size_t begin, std::size_t end, const unsigned char* expected,
                   std::size_t size, bool last, const unsigned char* dictionary = nullptr,
                   std::size_t dictionarySize = 0)
{
    // A zero-size block still needs a buffer, so one byte is set aside.
    Bytes out(size == 0 ? 1 : size);
    return inflateBlock(compressed.data() + begin, end - begin, size, last, out.data(), dictionary,
                        dictionarySize) &&
           std::equal(expected, expected + size, out.begin());
}

} // namespace

void runBlockCodecCases(LayerCheck& log)
{
    log.setGroup("block codec");
    // Three full blocks and a fourth of 12345 bytes.
    const Bytes data = sampleData(3 * kPackageBlockSize + 12345);
    const Stream stream = deflateInBlocks(data, 9);
    const std::size_t blocks = stream.starts.size() - 1;

    log.check(blocks == 4, "a stream of 3.2 blocks has four blocks");
    log.check(inflatesWhole(stream.compressed, data), "the blocks together are one ordinary deflate stream");
    // zlib's crc32, seeded with crc32(0, Z_NULL, 0), its initial value.
    log.check(stream.crc == static_cast<std::uint32_t>(
                                crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size()))),
              "the CRC-32 is that of the input");

    bool alone = true;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t size = std::min(kPackageBlockSize, data.size() - i * kPackageBlockSize);
        alone = alone && inflatesAlone(stream.compressed, stream.starts[i], stream.starts[i + 1],
                                       data.data() + i * kPackageBlockSize, size, i + 1 == blocks);
    }
    log.check(alone, "every block inflates on its own to its input");

    // The second block's bytes, with trimEnd bytes cut from its end, checked against that block's
    // input.
    const auto second = [&](std::size_t trimEnd, std::size_t size, bool last) {
        return inflatesAlone(stream.compressed, stream.starts[1], stream.starts[2] - trimEnd,
                             data.data() + kPackageBlockSize, size, last);
    };
    log.check(!second(1, kPackageBlockSize, false), "a block cut short is refused");
    // The block is declared one byte smaller than what it inflates to.
    log.check(!second(0, kPackageBlockSize - 1, false),
              "a block that inflates to more than its size is refused");
    log.check(!second(0, kPackageBlockSize, true),
              "a block inside the stream claimed as the last is refused");
    const std::size_t lastSize = data.size() - (blocks - 1) * kPackageBlockSize;
    log.check(!inflatesAlone(stream.compressed, stream.starts[blocks - 1], stream.starts[blocks],
                             data.data() + (blocks - 1) * kPackageBlockSize, lastSize, false),
              "the closing block claimed as an inner one is refused");
    // From the start of block 1 to the start of block 3, that is two whole blocks, declared as a
    // single block size.
    Bytes joined(stream.compressed.begin() + static_cast<std::ptrdiff_t>(stream.starts[1]),
                 stream.compressed.begin() + static_cast<std::ptrdiff_t>(stream.starts[3]));
    Bytes out(kPackageBlockSize);
    log.check(!inflateBlock(joined.data(), joined.size(), kPackageBlockSize, false, out.data()),
              "two blocks given as one are refused");
    Bytes garbage(4000, 0xff);
    log.check(!inflateBlock(garbage.data(), garbage.size(), kPackageBlockSize, false, out.data()),
              "bytes that are no deflate data are refused");

    // Chained blocks: one stream as well, each block inflated with the output before it.
    const Stream chained = deflateInBlocks(data, 6, BlockFormat::Chained);
    log.check(chained.starts.size() == stream.starts.size() && inflatesWhole(chained.compressed, data),
              "chained blocks together are one ordinary deflate stream");
    // Chained blocks may refer back across block boundaries, which the repeated text rewards.
    log.check(chained.compressed.size() < deflateInBlocks(data, 6).compressed.size(),
              "chained blocks take less than independent ones");
    bool withDictionary = true;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t at = i * kPackageBlockSize;
        const std::size_t size = std::min(kPackageBlockSize, data.size() - at);
        // All the output before the block: only its last 32 KiB are used.
        withDictionary =
            withDictionary && inflatesAlone(chained.compressed, chained.starts[i], chained.starts[i + 1],
                                            data.data() + at, size, i + 1 == blocks, data.data(), at);
    }
    log.check(withDictionary, "every chained block inflates with the output before it as dictionary");
    log.check(!inflatesAlone(chained.compressed, chained.starts[1], chained.starts[2],
                             data.data() + kPackageBlockSize, kPackageBlockSize, false),
              "a chained block without its dictionary is refused");
    // The dictionary is supplied here, so only the missing last byte can cause the refusal.
    log.check(!inflatesAlone(chained.compressed, chained.starts[1], chained.starts[2] - 1,
                             data.data() + kPackageBlockSize, kPackageBlockSize, false, data.data(),
                             kPackageBlockSize),
              "a chained block cut short is refused");

    const Stream empty = deflateInBlocks({}, 6);
    // Even empty input must give a non-empty stream.
    log.check(!empty.compressed.empty() && inflatesWhole(empty.compressed, {}),
              "an empty input gives a stream that inflates to nothing");

    const Bytes noise = [] {
        Bytes bytes(kPackageBlockSize);
        std::uint32_t state = 99;
        for (unsigned char& byte : bytes) {
            // Different constants and seed from sampleData, and every byte is noise.
            state = state * 1664525u + 1013904223u;
            byte = static_cast<unsigned char>(state >> 24);
        }
        return bytes;
    }();
    const Stream stored = deflateInBlocks(noise, 9);
    // Noise cannot shrink, so this bounds the growth of a block that stays uncompressed.
    log.check(stored.compressed.size() <= kMaxCompressedBlockSize && inflatesWhole(stored.compressed, noise),
              "an incompressible block stays within the largest compressed block size");
    Bytes noisy = noise;
    // Noise, then the same noise reversed, then the noise again: three incompressible blocks, the
    // last a copy of the first.
    noisy.insert(noisy.end(), noise.rbegin(), noise.rend());
    noisy.insert(noisy.end(), noise.begin(), noise.end());
    const Stream storedChained = deflateInBlocks(noisy, 6, BlockFormat::Chained);
    bool within = inflatesWhole(storedChained.compressed, noisy);
    // Checks each block's own span, not only the total.
    for (std::size_t i = 0; i + 1 < storedChained.starts.size(); ++i)
        within = within && storedChained.starts[i + 1] - storedChained.starts[i] <= kMaxCompressedBlockSize;
    log.check(within, "incompressible chained blocks stay within the largest compressed block size");
}
