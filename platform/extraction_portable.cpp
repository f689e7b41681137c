#include "platform/extraction.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unzip.h>

// bsdtar from libarchive. By default it strips a leading "/" from names (the entry then lands
// inside the destination instead of failing), refuses names with ".." and refuses to write through
// a symbolic link, both with a non-zero exit; it does create a link whose target lies outside, and
// it reads any archive format it knows, so it can create device nodes and FIFOs. The listing
// before and the tree check after the extraction turn the remaining cases into failures.

namespace fs = std::filesystem;

namespace {

// An archive without entries: an end-of-central-directory record and nothing else.
const QByteArray kEmptyZip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

// Links followed while resolving one link, so a loop ends.
constexpr int kLinkBudget = 40;

// Zip names are UTF-8; under the C or POSIX locale bsdtar cannot convert them and gives up.
const std::vector<std::pair<std::wstring, std::wstring>> kUtf8Locale{{L"LC_ALL", L"C.UTF-8"}};

fs::path toPath(const std::wstring& text)
{
    return fs::path(QFile::encodeName(QString::fromStdWString(text)).toStdString());
}

std::wstring fromPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native())).toStdWString();
}

enum class Resolution
{
    Inside,
    Outside,
    Loop,
};

// Walks `target` from the directory `components` (relative to root, free of links), following
// every link on the way the way the system would. Leaves the resolved location in `components`.
Resolution resolveInside(const fs::path& root, std::vector<fs::path>& components, const fs::path& target,
                         int& budget)
{
    if (target.has_root_path())
        return Resolution::Outside;
    for (const fs::path& part : target) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (components.empty())
                return Resolution::Outside;
            components.pop_back();
            continue;
        }
        fs::path here = root;
        for (const fs::path& component : components)
            here /= component;
        here /= part;
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(here, error))) {
            components.push_back(part);
            continue;
        }
        if (--budget < 0)
            return Resolution::Loop;
        const fs::path next = fs::read_symlink(here, error);
        if (error)
            return Resolution::Outside;
        if (const Resolution resolved = resolveInside(root, components, next, budget);
            resolved != Resolution::Inside)
            return resolved;
    }
    return Resolution::Inside;
}

ExtractedTreeProblem checkLink(const fs::path& root, const fs::path& relative, const fs::path& link)
{
    std::vector<fs::path> components;
    for (const fs::path& part : relative.parent_path())
        components.push_back(part);
    int budget = kLinkBudget;
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error)
        return ExtractedTreeProblem::Unreadable;
    switch (resolveInside(root, components, target, budget)) {
    case Resolution::Inside:
        return ExtractedTreeProblem::None;
    case Resolution::Loop:
        return ExtractedTreeProblem::LinkLoop;
    case Resolution::Outside:
        break;
    }
    return ExtractedTreeProblem::LinkOutside;
}

// Takes away what a package must never set and gives the owner full access to folders, so that
// the walk can enter them and the tree can later be replaced.
void makeModeSafe(const fs::path& path, const fs::file_status& status)
{
    constexpr fs::perms kForbidden = fs::perms::set_uid | fs::perms::set_gid | fs::perms::others_write;
    fs::perms wanted = status.permissions() & ~kForbidden;
    if (fs::is_directory(status))
        wanted |= fs::perms::owner_all;
    std::error_code error;
    if (wanted != status.permissions())
        fs::permissions(path, wanted, fs::perm_options::replace, error);
}

// The central directory's first entry must have its local header at the very start of the file.
// Bytes before it would be another archive that a reader going from the start (bsdtar picks the
// format by the first bytes) takes instead of the ZIP: a tar whose first name begins with the ZIP
// signature, with a ZIP appended, is read as the tar.
bool firstEntryStartsTheFile(unzFile zip)
{
    unz_file_info64 entry{};
    if (unzGoToFirstFile(zip) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip, &entry, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK) // raw: any compression method
        return false;
    // The data's offset in the file, less the local header (30 bytes, the name, the local extra
    // field), is where the reader found that header; it checked the signature there.
    const ZPOS64_T data = unzGetCurrentFileZStreamPos64(zip);
    const int extra = unzGetLocalExtrafield(zip, nullptr, 0);
    unzCloseCurrentFile(zip);
    return extra >= 0 && data == 30 + entry.size_filename + ZPOS64_T(extra);
}

// The checks below seek to every central header; with stdio's usual 4 KiB buffer each seek would
// read a block, a second reading of the package for archives of many small files. A small buffer
// of the handle's own keeps them to about the central directory's size.
struct WalkFile
{
    FILE* file = nullptr;
    char buffer[512];
};

voidpf ZCALLBACK openWalkFile(voidpf, const void* filename, int)
{
    auto* walk = new WalkFile;
    walk->file = std::fopen(static_cast<const char*>(filename), "rb");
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
    return ZPOS64_T(ftello(static_cast<WalkFile*>(stream)->file));
}

long ZCALLBACK seekWalkFile(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
                       : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                          : SEEK_SET;
    return fseeko(static_cast<WalkFile*>(stream)->file, off_t(offset), whence) == 0 ? 0 : -1;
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

unzFile openForWalk(const std::wstring& packagePath)
{
    zlib_filefunc64_def functions{openWalkFile, readWalkFile, writeWalkFile, tellWalkFile,
                                  seekWalkFile, closeWalkFile, errorWalkFile, nullptr};
    const QByteArray path = QFile::encodeName(QString::fromStdWString(packagePath));
    return unzOpen2_64(path.constData(), &functions);
}

} // namespace

// bsdtar reads any format it knows; a package is let through only when a ZIP reader finds its end
// record, walks its whole central directory and finds the first entry at the start of the file.
bool isZipPackage(const std::wstring& packagePath)
{
    const QByteArray path = QFile::encodeName(QString::fromStdWString(packagePath));
    const unzFile zip = openForWalk(packagePath);
    if (!zip) {
        // The reader refuses an archive without entries, which is its end record alone.
        QFile file(QFile::decodeName(path));
        return file.size() == kEmptyZip.size() && file.open(QIODevice::ReadOnly) &&
               file.readAll() == kEmptyZip;
    }
    unz_global_info64 info{};
    bool valid = unzGetGlobalInfo64(zip, &info) == UNZ_OK;
    if (valid && info.number_entry > 0)
        valid = firstEntryStartsTheFile(zip);
    if (valid && info.number_entry > 0) {
        int status = unzGoToFirstFile(zip);
        while (status == UNZ_OK)
            status = unzGoToNextFile(zip);
        valid = status == UNZ_END_OF_LIST_OF_FILE;
    }
    unzClose(zip);
    return valid;
}

bool extractedSize(const std::wstring& packagePath, std::uint64_t* size)
{
    const unzFile zip = openForWalk(packagePath);
    if (!zip)
        return false;
    std::uint64_t total = 0;
    int status = unzGoToFirstFile(zip);
    for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        // Saturates instead of wrapping: a sum past the limit needs more room than any drive has.
        total = info.uncompressed_size > UINT64_MAX - total ? UINT64_MAX : total + info.uncompressed_size;
    }
    unzClose(zip);
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return false;
    *size = total;
    return true;
}

ExtractionCommand entryListingCommand(const std::wstring& packagePath)
{
    // -P lists the names as stored, without the leading "/" removed.
    return {L"bsdtar", {L"-tPf", packagePath}, kUtf8Locale};
}

bool findUnsafeEntryName(const std::string& listing, std::string* name)
{
    // bsdtar escapes control characters and backslashes in names, so one line is one entry and a
    // "/" or "." in a line is a real one.
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;

        bool unsafe = !line.empty() && line.front() == '/';
        std::size_t segmentStart = 0;
        while (!unsafe && segmentStart <= line.size()) {
            std::size_t segmentEnd = line.find('/', segmentStart);
            if (segmentEnd == std::string::npos)
                segmentEnd = line.size();
            unsafe = line.compare(segmentStart, segmentEnd - segmentStart, "..") == 0;
            segmentStart = segmentEnd + 1;
        }
        if (unsafe) {
            if (name)
                *name = line;
            return true;
        }
    }
    return false;
}

ExtractionCommand extractionCommand(const std::wstring& packagePath, const std::wstring& destination)
{
    // Owners and full permissions would be restored for root by default: a package decides neither.
    return {L"bsdtar",
            {L"--no-same-owner", L"--no-same-permissions", L"-xf", packagePath, L"-C", destination},
            kUtf8Locale};
}

ExtractedTreeProblem checkExtractedTree(const std::wstring& directory, std::wstring* entry)
{
    const fs::path root = toPath(directory);
    const auto found = [entry](ExtractedTreeProblem problem, const fs::path& relative) {
        if (entry)
            *entry = fromPath(relative);
        return problem;
    };
    std::error_code error;
    if (const fs::file_status status = fs::symlink_status(root, error); !error && fs::is_directory(status))
        makeModeSafe(root, status);
    // The iteration does not descend into linked directories, so every path it yields is real.
    fs::path relative = ".";
    fs::recursive_directory_iterator it(root, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        relative = it->path().lexically_relative(root);
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        if (statusError)
            return found(ExtractedTreeProblem::Unreadable, relative);
        if (fs::is_symlink(status)) {
            if (const ExtractedTreeProblem problem = checkLink(root, relative, it->path());
                problem != ExtractedTreeProblem::None)
                return found(problem, relative);
            continue;
        }
        if (!fs::is_regular_file(status) && !fs::is_directory(status))
            return found(ExtractedTreeProblem::SpecialEntry, relative);
        // Before the iteration enters a folder, so a closed one is opened for it.
        makeModeSafe(it->path(), status);
    }
    // A tree that cannot be read to the end is not known to be safe.
    if (error)
        return found(ExtractedTreeProblem::Unreadable, relative);
    return ExtractedTreeProblem::None;
}
