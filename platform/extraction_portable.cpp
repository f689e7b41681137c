#include "platform/extraction.h"

#include <QFile>
#include <QString>
#include <filesystem>
#include <system_error>

// bsdtar from libarchive. By default it strips a leading "/" from names (the entry then lands
// inside the destination instead of failing), refuses names with ".." and refuses to write through
// a symbolic link, both with a non-zero exit; it does create a link whose target lies outside. The
// listing before and the link check after the extraction turn the remaining cases into failures.

namespace fs = std::filesystem;

namespace {

// Links followed while resolving one link, so a loop ends.
constexpr int kLinkBudget = 40;

fs::path toPath(const std::wstring& text)
{
    return fs::path(QFile::encodeName(QString::fromStdWString(text)).toStdString());
}

std::wstring fromPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native())).toStdWString();
}

// Walks `target` from the directory `components` (relative to root, free of links), following
// every link on the way the way the system would. Leaves the resolved location in `components`;
// false once the walk leaves root, meets an absolute target or runs out of budget.
bool resolveInside(const fs::path& root, std::vector<fs::path>& components, const fs::path& target,
                   int& budget)
{
    if (target.has_root_path())
        return false;
    for (const fs::path& part : target) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (components.empty())
                return false;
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
            return false;
        const fs::path next = fs::read_symlink(here, error);
        if (error || !resolveInside(root, components, next, budget))
            return false;
    }
    return true;
}

} // namespace

ExtractionCommand entryListingCommand(const std::wstring& packagePath)
{
    // -P lists the names as stored, without the leading "/" removed.
    return {L"bsdtar", {L"-tPf", packagePath}};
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
    return {L"bsdtar", {L"-xf", packagePath, L"-C", destination}};
}

bool findLinkLeavingDirectory(const std::wstring& directory, std::wstring* link)
{
    const fs::path root = toPath(directory);
    std::error_code error;
    // The iteration does not descend into linked directories, so every path it yields is real.
    fs::path relative = ".";
    fs::recursive_directory_iterator it(root, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        relative = it->path().lexically_relative(root);
        std::error_code statusError;
        if (!it->is_symlink(statusError) && !statusError)
            continue;
        std::vector<fs::path> components;
        for (const fs::path& part : relative.parent_path())
            components.push_back(part);
        int budget = kLinkBudget;
        std::error_code readError;
        const fs::path target = fs::read_symlink(it->path(), readError);
        if (readError || !resolveInside(root, components, target, budget)) {
            if (link)
                *link = fromPath(relative);
            return true;
        }
    }
    // A tree that cannot be read to the end is not known to be safe.
    if (error && link)
        *link = fromPath(relative);
    return bool(error);
}
