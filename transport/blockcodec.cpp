#include "transport/blockcodec.h"

#include <zlib.h>

namespace {

constexpr int kRawDeflateWindowBits = -15;
constexpr int kDefaultMemLevel = 8;
constexpr std::size_t kOutputChunk = 32 * 1024;

} // namespace

struct BlockDeflater::Stream
{
    z_stream z{};
    bool ready = false;
};

BlockDeflater::BlockDeflater(int level, BlockFormat format)
    : m_stream(std::make_unique<Stream>()), m_format(format)
{
    m_stream->ready = deflateInit2(&m_stream->z, level, Z_DEFLATED, kRawDeflateWindowBits, kDefaultMemLevel,
                                   Z_DEFAULT_STRATEGY) == Z_OK;
    m_crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
}

BlockDeflater::~BlockDeflater()
{
    if (m_stream->ready)
        deflateEnd(&m_stream->z);
}

bool BlockDeflater::isValid() const
{
    return m_stream->ready;
}

bool BlockDeflater::addBlock(const unsigned char* data, std::size_t size, bool last,
                             std::vector<unsigned char>& out)
{
    if (!m_stream->ready || m_ended || size > kPackageBlockSize || (size == 0 && !last))
        return false;
    z_stream& z = m_stream->z;
    m_crc = static_cast<std::uint32_t>(::crc32(m_crc, data, static_cast<uInt>(size)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    // A full flush resets the compressor, so the next block refers to nothing before it; a sync
    // flush only ends the block on a byte boundary and keeps the history.
    const int flush = last ? Z_FINISH : m_format == BlockFormat::Chained ? Z_SYNC_FLUSH : Z_FULL_FLUSH;
    for (;;) {
        const std::size_t before = out.size();
        out.resize(before + kOutputChunk);
        z.next_out = out.data() + before;
        z.avail_out = static_cast<uInt>(kOutputChunk);
        const int status = deflate(&z, flush);
        out.resize(before + (kOutputChunk - z.avail_out));
        if (status == Z_STREAM_ERROR)
            return false;
        if (last ? status == Z_STREAM_END : (z.avail_out != 0 && z.avail_in == 0))
            break;
    }
    m_ended = last;
    return true;
}

bool BlockDeflater::finishEmpty(std::vector<unsigned char>& out)
{
    if (!m_stream->ready || m_ended)
        return false;
    return addBlock(nullptr, 0, true, out);
}

bool inflateBlock(const unsigned char* data, std::size_t size, std::size_t expectedSize, bool last,
                  unsigned char* out, const unsigned char* dictionary, std::size_t dictionarySize)
{
    if (size == 0 || size > kMaxCompressedBlockSize || expectedSize > kPackageBlockSize)
        return false;
    z_stream z{};
    if (inflateInit2(&z, kRawDeflateWindowBits) != Z_OK)
        return false;
    if (dictionarySize > kBlockDictionarySize) {
        dictionary += dictionarySize - kBlockDictionarySize;
        dictionarySize = kBlockDictionarySize;
    }
    if (dictionarySize > 0 &&
        inflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionarySize)) != Z_OK) {
        inflateEnd(&z);
        return false;
    }
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(expectedSize);
    int status = inflate(&z, Z_NO_FLUSH);
    unsigned char spare = 0;
    // zlib reports 128 in data_type when it stopped between two deflate blocks.
    if ((status == Z_OK || status == Z_BUF_ERROR) && z.avail_out == 0 &&
        (z.avail_in > 0 || (z.data_type & 128) == 0)) {
        // The output is full; what input is left may only close the block (the end of the stream,
        // or the empty block of a flush) and must not produce another byte.
        z.next_out = &spare;
        z.avail_out = 1;
        status = inflate(&z, Z_NO_FLUSH);
    }
    const bool ended = status == Z_STREAM_END;
    // An inner block must end where the flush left the stream: between two deflate blocks.
    const bool atBoundary = ended || (z.data_type & 128) != 0;
    const bool ok = (ended || status == Z_OK || status == Z_BUF_ERROR) && ended == last && atBoundary &&
                    z.total_out == expectedSize && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}
