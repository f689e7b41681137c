#pragma once

// Deflate streams cut into blocks that decode on their own: after every 64 KiB of input the
// compressor is flushed and its state reset, so the compressed bytes of any one block can be
// fetched and inflated without the rest of the stream. The whole stream is still one ordinary raw
// deflate stream, as a ZIP entry holds it. Plain C++ on zlib, so the Windows build checks the same
// code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Uncompressed bytes per block; the last block of a stream may be shorter.
inline constexpr std::size_t kPackageBlockSize = 64 * 1024;

// The most compressed bytes one block may take: incompressible data is stored, which costs a few
// bytes per 16 KiB, and the flush adds a few more.
inline constexpr std::size_t kMaxCompressedBlockSize = kPackageBlockSize + 1024;

class BlockDeflater
{
public:
    explicit BlockDeflater(int level);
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
    bool m_ended = false;
};

// Inflates the compressed bytes of one block into `out`, which must hold expectedSize bytes. True
// only when the bytes decode to exactly expectedSize bytes, all of them are used, and they end
// the deflate stream exactly when `last` is set.
bool inflateBlock(const unsigned char* data, std::size_t size, std::size_t expectedSize, bool last,
                  unsigned char* out);
