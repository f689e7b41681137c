#include "platform/filesync.h"

#include <windows.h>

void syncFile(const std::filesystem::path& path)
{
    // FlushFileBuffers needs write access to the file.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(handle);
    CloseHandle(handle);
}

void syncDirectory(const std::filesystem::path&)
{
    // NTFS journals directory changes in order; there is nothing to flush per directory.
}

bool syncFileSystem(const std::filesystem::path&)
{
    return false;
}
