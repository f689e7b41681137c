#pragma once

// One walk of a ZIP package's central directory, the same code on every system: the checks a
// package passes before anything of it is written, and the room its entries take. Plain C++ over
// minizip, so the Windows layer (built with mingw-w64) shares it with the portable one.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unzip.h>

// What the walk found.
struct ZipDirectory
{
    // The sum of the entries' uncompressed sizes; saturates instead of wrapping, since a sum past
    // the limit needs more room than any drive has.
    std::uint64_t extractedSize = 0;
};

// Each entry in the central directory's order, with its name as stored (up to a NUL it holds).
using ZipEntryVisit = std::function<void(const unz_file_info64& info, const std::string& name)>;

// The current entry's central header and name as stored. False when the header does not read.
bool readCurrentEntry(unzFile zip, unz_file_info64* info, std::string* name);

// Walks the whole central directory of an opened archive once. True when every central header
// reads and the first entry's local header is at the very start of the file: bytes before it
// would be another archive that a reader going from the start takes instead of the ZIP (a tar
// whose first name begins with the ZIP signature, with a ZIP appended, reads as the tar).
bool walkZipDirectory(unzFile zip, ZipDirectory* directory, const ZipEntryVisit& visit = {});

// True for an archive without entries: its end record alone, with no comment. minizip does not
// open one (it never looks for the end record at the file's first byte). `stream` is open through
// `functions`; its position is lost.
bool isEmptyZip(const zlib_filefunc64_def& functions, voidpf stream);

// Each system's part: the package opened for reading by its path as the system names files
// (nullptr when it cannot be opened), and 64-bit seeks in it (0 on success, origin as fseek's).
std::FILE* openPackageFile(const std::wstring& packagePath);
int seekPackageFile(std::FILE* file, std::uint64_t offset, int origin);
std::uint64_t tellPackageFile(std::FILE* file);
