#pragma once

// Deflate streams cut into blocks whose compressed bytes can be fetched and inflated without the
// rest of the stream: after every 64 KiB of input the compressor is flushed to a byte boundary.
// Chained blocks keep the compressor's history across the flush, so a block is inflated with the
// 32 KiB of output before it as preset dictionary; independent blocks (older packages) reset it and
// need nothing before them, at the price of a larger package. The whole stream is still one
// ordinary raw deflate stream, as a ZIP entry holds it. Plain C++ on zlib, so the Windows build
// checks the same code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Uncompressed bytes per block; the last block of a stream may be shorter.
inline constexpr std::size_t kPackageBlockSize = 64 * 1024;

// Output before a chained block that its back-references may reach: deflate's whole window.
inline constexpr std::size_t kBlockDictionarySize = 32 * 1024;

enum class BlockFormat
{
    Independent, // full flush: each block inflates with nothing before it
    Chained,     // sync flush: each block inflates with the stream's preceding output as dictionary
};

// The most compressed bytes one block may take: incompressible data is stored, which costs a few
// bytes per 16 KiB, and the flush adds a few more.
inline constexpr std::size_t kMaxCompressedBlockSize = kPackageBlockSize + 1024;

class BlockDeflater
{
public:
    BlockDeflater(int level, BlockFormat format);
    ~BlockDeflater();

    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    bool isValid() const;

    // Compresses one block (at most kPackageBlockSize bytes; only the last may be shorter) and
    // appends its compressed bytes to `out`. The last block ends the stream.
    bool addBlock(const unsigned char* data, std::size_t size, bool last, std::vector<unsigned char>& out);

    // Ends a stream that had no block at all (an empty file).
    bool finishEmpty(std::vector<unsigned char>& out);

    // CRC-32 of everything compressed so far, as a ZIP entry records it.
    std::uint32_t crc32() const { return m_crc; }

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    std::uint32_t m_crc = 0;
    BlockFormat m_format;
    bool m_ended = false;
};

// Inflates the compressed bytes of one block into `out`, which must hold expectedSize bytes. True
// only when the bytes decode to exactly expectedSize bytes, all of them are used, and they end
// the deflate stream exactly when `last` is set. A chained block needs the stream's output right
// before it as `dictionary` (its last kBlockDictionarySize bytes; all of it when shorter); a block
// that reaches back past what it is given is refused.
bool inflateBlock(const unsigned char* data, std::size_t size, std::size_t expectedSize, bool last,
                  unsigned char* out, const unsigned char* dictionary = nullptr,
                  std::size_t dictionarySize = 0);
