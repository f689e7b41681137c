#include "platform/extraction.h"
#include "platform/zipdirectory.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <system_error>

// The installer expands packages itself here (extraction_inprocess_portable.cpp); this part holds
// the check every extracted tree passes and the package file the ZIP walk reads.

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

} // namespace

std::FILE* openPackageFile(const std::wstring& packagePath)
{
    return std::fopen(QFile::encodeName(QString::fromStdWString(packagePath)).constData(), "rb");
}

int seekPackageFile(std::FILE* file, std::uint64_t offset, int origin)
{
    return fseeko(file, static_cast<off_t>(offset), origin);
}

std::uint64_t tellPackageFile(std::FILE* file)
{
    return static_cast<std::uint64_t>(ftello(file));
}

// Never asked for here: extractInProcess always runs.
ExtractionCommand extractionCommand(const std::wstring&, const std::wstring&)
{
    return {};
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
