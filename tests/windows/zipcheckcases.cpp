#include "tests/windows/zipcheckcases.h"

#include "platform/extraction.h"
#include "tests/windows/layercheck.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

void putLe(std::string& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A ZIP of the given entries, each deflated with zlib (a name ending in "/" is a folder), so an
// entry's size once extracted can far exceed what it takes in the package. `base` is added to
// every offset, as for a ZIP appended to other bytes whose offsets count from the whole file.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries, std::uint32_t base = 0)
{
    std::string bytes;
    std::string directory;
    for (const auto& [name, data] : entries) {
        std::string packed(compressBound(static_cast<uLong>(data.size())) + 16, '\0');
        z_stream stream{};
        deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(packed.data());
        stream.avail_out = static_cast<uInt>(packed.size());
        deflate(&stream, Z_FINISH);
        packed.resize(stream.total_out);
        deflateEnd(&stream);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        const auto offset = static_cast<std::uint32_t>(bytes.size());
        const auto common = [&](std::string& out) {
            putLe(out, 20, 2);     // version needed
            putLe(out, 0x0800, 2); // UTF-8 names
            putLe(out, 8, 2);      // deflated
            putLe(out, 0, 2);      // time
            putLe(out, 0x21, 2);   // date: 1980-01-01
            putLe(out, crc, 4);
            putLe(out, static_cast<std::uint32_t>(packed.size()), 4);
            putLe(out, static_cast<std::uint32_t>(data.size()), 4);
            putLe(out, static_cast<std::uint32_t>(name.size()), 2);
            putLe(out, 0, 2); // extra length
        };
        putLe(bytes, 0x04034b50, 4);
        common(bytes);
        bytes += name + packed;
        putLe(directory, 0x02014b50, 4);
        putLe(directory, 20, 2); // made by
        common(directory);
        putLe(directory, 0, 4); // comment length, disk
        putLe(directory, 0, 2); // internal attributes
        putLe(directory, name.back() == '/' ? 0x10 : 0, 4);
        putLe(directory, base + offset, 4);
        directory += name;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(bytes.size());
    bytes += directory;
    putLe(bytes, 0x06054b50, 4);
    putLe(bytes, 0, 4);
    putLe(bytes, static_cast<std::uint32_t>(entries.size()), 2);
    putLe(bytes, static_cast<std::uint32_t>(entries.size()), 2);
    putLe(bytes, static_cast<std::uint32_t>(directory.size()), 4);
    putLe(bytes, base + directoryOffset, 4);
    putLe(bytes, 0, 2);
    return bytes;
}

// A ustar archive of one file whose name begins with the ZIP signature, so the file starts as a
// ZIP's local header would.
std::string tarOfOneFile()
{
    const std::string name = std::string("PK\x03\x04", 4) + "tool";
    const std::string data = "from the tar";
    std::string header(512, '\0');
    const auto field = [&header](std::size_t at, const std::string& text) { header.replace(at, text.size(), text); };
    field(0, name);
    field(100, "0000644");
    field(108, "0000000");
    field(116, "0000000");
    char size[12];
    std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(data.size()));
    field(124, size);
    field(136, "00000000000");
    field(148, "        "); // the checksum counts its own field as spaces
    header[156] = '0';
    field(257, std::string("ustar\0" "00", 8));
    unsigned sum = 0;
    for (const char c : header)
        sum += static_cast<unsigned char>(c);
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    field(148, std::string(checksum, 7) + " ");
    std::string tar = header + data;
    tar.resize(512 * 2 + 512 * 2, '\0'); // the data's block, then two empty blocks
    return tar;
}

struct Case
{
    const char* name;
    std::wstring file;
    std::string bytes; // not written when empty: a package that does not exist
    bool zip;
    std::uint64_t extractedSize;
};

} // namespace

void runZipCheckCases(LayerCheck& log, const std::wstring& folder, const WritePackage& write)
{
    log.setGroup("zip checks");
    const std::string megabyte(1024 * 1024, '\0'); // deflates to about a thousandth of its size
    const std::string small = zipOf({{"bin/", ""}, {"bin/tool.exe", "tool"}, {"empty.txt", ""}, {"zeros.bin", megabyte}});
    const std::uint64_t smallSize = 4 + megabyte.size();
    std::string damaged = small;
    const std::string central("PK\x01\x02", 4);
    damaged[damaged.find(central, damaged.find(central) + 1) + 2] = 'X';
    const std::string tar = tarOfOneFile();
    const std::string zipped = zipOf({{"zipped.txt", "from the zip"}});
    const std::string emptyArchive = zipOf({});

    const Case cases[] = {
        {"a small package's entries are summed", L"small.zip", small, true, smallSize},
        {"a package whose path goes beyond ASCII is read", L"Paket \u00e9 \u65e5\u672c.zip", small, true, smallSize},
        {"an empty archive is a ZIP of nothing", L"empty.zip", emptyArchive, true, 0},
        {"a ZIP followed by a tar is the ZIP", L"zip-tar.zip", zipped + tar, true, 12},
        {"a damaged second central header is refused", L"damaged.zip", damaged, false, 0},
        {"a ZIP cut short is refused", L"short.zip", small.substr(0, small.size() - 10), false, 0},
        {"a tar with a ZIP appended is refused", L"tar-zip.zip", tar + zipped, false, 0},
        {"a tar with a ZIP appended, offsets counting the tar, is refused", L"tar-zip-offsets.zip",
         tar + zipOf({{"zipped.txt", "from the zip"}}, static_cast<std::uint32_t>(tar.size())), false, 0},
        {"the end record after other bytes is refused", L"tar-empty.zip", tar + emptyArchive, false, 0},
        {"text is refused", L"text.zip", "PK\x03\x04 this is not really a zip archive", false, 0},
        {"a missing package is refused", L"missing.zip", {}, false, 0},
    };
    for (const Case& item : cases) {
        const std::wstring path = folder + item.file;
        if (!item.bytes.empty() && !write(path, item.bytes)) {
            log.check(false, item.name, "the package could not be written");
            continue;
        }
        std::uint64_t size = 12345;
        const bool zip = inspectZipPackage(path, &size);
        log.check(zip == item.zip && (!zip || size == item.extractedSize), item.name,
                  std::string(zip ? "read as a ZIP" : "refused") + ", size " + std::to_string(size));
    }
}
