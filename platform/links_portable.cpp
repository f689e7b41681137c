/*
 * Checks entries without following links: lstat reports a symbolic link itself, and openOwnFile
 * opens with O_NOFOLLOW, then vets the opened file.
 */
#include "platform/links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isLinkOrJunction(const std::filesystem::path& path)
{
    struct stat status
    {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

int openOwnFile(const std::filesystem::path& path)
{
    // O_NOFOLLOW refuses a link at the last component, dangling or not.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return -1;
    struct stat status
    {};
    // Checked on the open descriptor, not the path, so the file vetted is the one returned;
    // st_nlink above 1 means a hard link.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}
