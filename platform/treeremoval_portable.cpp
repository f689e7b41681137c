#include "platform/treeremoval.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Works by descriptor with openat, unlinkat and renameat, so no path longer than one name is ever
// used below the top. Instead of descending, the folders inside a subfolder are moved up to the
// top folder and the emptied subfolder removed: each of the few threads that share the work holds
// at most one folder open besides the top, whatever the depth.

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `name` inside `parent` without following a link, giving the owner full access
// first when its mode keeps us out. -1 when it is not a folder (a link included) or cannot be
// opened.
int openFolder(int parent, const char* name)
{
    int descriptor = ::openat(parent, name, kDirectoryFlags);
    if (descriptor < 0 && errno == EACCES) {
        // Refused for links, so this never changes what a link points to.
        ::fchmodat(parent, name, S_IRWXU, AT_SYMLINK_NOFOLLOW);
        descriptor = ::openat(parent, name, kDirectoryFlags);
    }
    if (descriptor < 0)
        return -1;
    struct stat status
    {};
    if (::fstat(descriptor, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(descriptor, (status.st_mode & 07777) | S_IRWXU);
    return descriptor;
}

std::vector<std::string> entryNames(int folder)
{
    std::vector<std::string> names;
    const int copy = ::dup(folder);
    if (copy < 0)
        return names;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return names;
    }
    // The copy shares the reading position with the original, which an earlier pass left at the end.
    ::rewinddir(stream);
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(stream);
    return names;
}

bool removeNonFolder(int parent, const char* name)
{
    return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
}

// The folder's mode, or 0 when the entry is no folder (a link to one included).
mode_t folderMode(int parent, const char* name)
{
    struct stat status
    {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
        return 0;
    return status.st_mode;
}

// Moves the folder `name` in `from` into `top` under a free name. An empty folder of the chosen
// name is replaced, which is harmless: everything in `top` is being removed.
bool moveUp(int from, const char* name, mode_t mode, int top, std::atomic_uint& counter)
{
    // Moving a folder rewrites its "..", which needs write access to it.
    if ((mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(from, name, (mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string target = ".orvane-removing-" + std::to_string(counter++);
        if (::renameat(from, name, top, target.c_str()) == 0)
            return true;
        if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR && errno != EISDIR)
            return false;
    }
    return false;
}

// Empties the subfolder `name` of `top`, moving its own subfolders up into `top`, and removes it.
// True when anything changed.
bool flattenAndRemove(int top, const char* name, std::atomic_uint& counter)
{
    bool changed = false;
    const int folder = openFolder(top, name);
    if (folder >= 0) {
        for (const std::string& entry : entryNames(folder)) {
            const mode_t mode = folderMode(folder, entry.c_str());
            changed |= mode ? moveUp(folder, entry.c_str(), mode, top, counter)
                            : removeNonFolder(folder, entry.c_str());
        }
        ::close(folder);
    }
    return (::unlinkat(top, name, AT_REMOVEDIR) == 0) || changed;
}

// Empties and removes the subfolders of `top`, several at once: removing a file mostly waits on the
// file system's journal, and files of different folders do not wait on one folder's lock, so a
// few threads remove a tree several times faster than one. True when anything changed.
bool flattenAll(int top, const std::vector<std::string>& folders, std::atomic_uint& counter)
{
    constexpr std::size_t kThreads = 8;
    std::atomic_size_t next{0};
    std::atomic_bool changed{false};
    const auto work = [&] {
        for (std::size_t i = next++; i < folders.size(); i = next++) {
            if (flattenAndRemove(top, folders[i].c_str(), counter))
                changed = true;
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < std::min(kThreads, folders.size()); ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    return changed;
}

// Empties the open folder; true when nothing is left in it.
bool removeContents(int top)
{
    std::atomic_uint counter{0};
    for (;;) {
        const std::vector<std::string> names = entryNames(top);
        if (names.empty())
            return true;
        bool changed = false;
        std::vector<std::string> folders;
        for (const std::string& name : names) {
            if (folderMode(top, name.c_str()))
                folders.push_back(name);
            else
                changed |= removeNonFolder(top, name.c_str());
        }
        changed |= flattenAll(top, folders, counter);
        // A pass that changed nothing would repeat itself: what is left cannot be removed.
        if (!changed)
            return false;
    }
}

} // namespace

bool removeTreeBelow(const std::filesystem::path& base, const std::filesystem::path& relative)
{
    std::vector<std::string> names;
    for (const std::filesystem::path& part : relative.lexically_normal()) {
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        if (name == ".." || part.has_root_directory())
            return false;
        names.push_back(name);
    }
    if (names.empty())
        return false;

    const std::string baseName = base.empty() ? std::string(".") : base.string();
    int parent = ::open(baseName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return errno == ENOENT;
    // Every level below the base is opened without following a link: a link or a file in the
    // middle ends the removal with nothing touched.
    for (std::size_t level = 0; level + 1 < names.size(); ++level) {
        const int next = ::openat(parent, names[level].c_str(), kDirectoryFlags);
        const int reason = errno;
        ::close(parent);
        if (next < 0)
            return reason == ENOENT;
        parent = next;
    }

    const char* name = names.back().c_str();
    bool removed = false;
    struct stat status
    {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        removed = errno == ENOENT;
    } else if (!S_ISDIR(status.st_mode)) {
        removed = removeNonFolder(parent, name);
    } else {
        const int folder = openFolder(parent, name);
        if (folder < 0) {
            // Swapped for a link since: only the link goes.
            removed = removeNonFolder(parent, name);
        } else {
            const bool emptied = removeContents(folder);
            ::close(folder);
            removed = emptied && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
        }
    }
    ::close(parent);
    return removed;
}

bool removeTree(const std::filesystem::path& path)
{
    std::filesystem::path normal = path.lexically_normal();
    if (!normal.has_filename())
        normal = normal.parent_path();
    if (!normal.has_filename() || normal.filename() == "..")
        return false;
    return removeTreeBelow(normal.parent_path(), normal.filename());
}
