#include "platform/filesync.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

void syncPath(const std::filesystem::path& path, int flags)
{
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

} // namespace

void syncFile(const std::filesystem::path& path)
{
    syncPath(path, O_RDONLY);
}

void syncDirectory(const std::filesystem::path& path)
{
    syncPath(path, O_RDONLY | O_DIRECTORY);
}

// An fsync per file costs one journal commit and one device cache flush each, which for a tree of
// thousands of files takes longer than the whole extraction; one syncfs makes the same data
// durable with one of each.
bool syncFileSystem(const std::filesystem::path& path)
{
#ifdef __linux__
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::syncfs(descriptor) == 0;
    ::close(descriptor);
    return synced;
#else
    (void)path;
    return false;
#endif
}
