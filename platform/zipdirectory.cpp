#include "platform/zipdirectory.h"

#include "platform/extraction.h"

#include <cstring>

namespace {

constexpr unsigned char kEmptyZip[] = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

bool firstEntryStartsTheFile(unzFile zip)
{
    unz_file_info64 entry{};
    if (unzGoToFirstFile(zip) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip, &entry, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK) // raw: any compression method
        return false;
    // The data's offset in the file, less the local header (30 bytes, the name, the local extra
    // field), is where the reader found that header; it checked the signature there. The offset
    // includes minizip's "bytes before the archive", so a ZIP whose offsets count from its own
    // start is caught as well as one whose offsets count from the file's.
    const ZPOS64_T data = unzGetCurrentFileZStreamPos64(zip);
    const int extra = unzGetLocalExtrafield(zip, nullptr, 0);
    unzCloseCurrentFile(zip);
    return extra >= 0 && data == 30 + entry.size_filename + ZPOS64_T(extra);
}

// The walk below seeks to every central header; with stdio's usual 4 KiB buffer each seek would
// read a block, a second reading of the package for archives of many small files. A small buffer
// of the handle's own keeps it to about the central directory's size.
struct WalkFile
{
    std::FILE* file = nullptr;
    char buffer[512];
};

voidpf ZCALLBACK openWalkFile(voidpf, const void* path, int)
{
    auto* walk = new WalkFile;
    walk->file = openPackageFile(*static_cast<const std::wstring*>(path));
    if (!walk->file) {
        delete walk;
        return nullptr;
    }
    std::setvbuf(walk->file, walk->buffer, _IOFBF, sizeof walk->buffer);
    return walk;
}

uLong ZCALLBACK readWalkFile(voidpf, voidpf stream, void* buffer, uLong size)
{
    return uLong(std::fread(buffer, 1, size, static_cast<WalkFile*>(stream)->file));
}

uLong ZCALLBACK writeWalkFile(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK tellWalkFile(voidpf, voidpf stream)
{
    return tellPackageFile(static_cast<WalkFile*>(stream)->file);
}

long ZCALLBACK seekWalkFile(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
                       : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                          : SEEK_SET;
    return seekPackageFile(static_cast<WalkFile*>(stream)->file, offset, whence) == 0 ? 0 : -1;
}

int ZCALLBACK closeWalkFile(voidpf, voidpf stream)
{
    auto* walk = static_cast<WalkFile*>(stream);
    const int result = std::fclose(walk->file);
    delete walk;
    return result;
}

int ZCALLBACK errorWalkFile(voidpf, voidpf stream)
{
    return std::ferror(static_cast<WalkFile*>(stream)->file);
}

} // namespace

bool readCurrentEntry(unzFile zip, unz_file_info64* info, std::string* name)
{
    if (unzGetCurrentFileInfo64(zip, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    name->assign(info->size_filename, '\0');
    // The buffer has room for the terminating NUL minizip writes after the name.
    return unzGetCurrentFileInfo64(zip, info, name->data(), uLong(name->size() + 1), nullptr, 0, nullptr, 0) ==
           UNZ_OK;
}

bool walkZipDirectory(unzFile zip, ZipDirectory* directory, const ZipEntryVisit& visit)
{
    ZipDirectory found;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry == 0 || !firstEntryStartsTheFile(zip))
        return false;
    std::string name;
    int status = unzGoToFirstFile(zip);
    for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        if (!readCurrentEntry(zip, &info, &name))
            return false;
        if (visit)
            visit(info, name);
        found.extractedSize = info.uncompressed_size > UINT64_MAX - found.extractedSize
                                  ? UINT64_MAX
                                  : found.extractedSize + info.uncompressed_size;
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return false;
    *directory = found;
    return true;
}

bool isEmptyZip(const zlib_filefunc64_def& functions, voidpf stream)
{
    // One byte more than the record, to tell a file that goes on after it.
    unsigned char bytes[sizeof kEmptyZip + 1];
    return functions.zseek64_file(functions.opaque, stream, 0, ZLIB_FILEFUNC_SEEK_SET) == 0 &&
           functions.zread_file(functions.opaque, stream, bytes, sizeof bytes) == sizeof kEmptyZip &&
           std::memcmp(bytes, kEmptyZip, sizeof kEmptyZip) == 0;
}

bool inspectZipPackage(const std::wstring& packagePath, std::uint64_t* extractedSize)
{
    zlib_filefunc64_def functions{openWalkFile, readWalkFile, writeWalkFile, tellWalkFile,
                                  seekWalkFile, closeWalkFile, errorWalkFile, nullptr};
    if (const unzFile zip = unzOpen2_64(&packagePath, &functions)) {
        ZipDirectory directory;
        const bool valid = walkZipDirectory(zip, &directory);
        unzClose(zip);
        if (valid && extractedSize)
            *extractedSize = directory.extractedSize;
        return valid;
    }
    const voidpf stream = functions.zopen64_file(nullptr, &packagePath, ZLIB_FILEFUNC_MODE_READ);
    if (!stream)
        return false;
    const bool empty = isEmptyZip(functions, stream);
    functions.zclose_file(nullptr, stream);
    if (empty && extractedSize)
        *extractedSize = 0;
    return empty;
}
