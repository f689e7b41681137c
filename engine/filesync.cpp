#include "engine/filesync.h"

#include <QDirIterator>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
void syncFile(const QString& path)
{
    // FlushFileBuffers needs write access to the file.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(handle);
    CloseHandle(handle);
}

void syncDirectory(const QString&)
{
    // NTFS journals directory changes in order; there is nothing to flush per directory.
}
#else
void syncPath(const QString& path, int flags)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

void syncFile(const QString& path)
{
    syncPath(path, O_RDONLY);
}

void syncDirectory(const QString& path)
{
    syncPath(path, O_RDONLY | O_DIRECTORY);
}
#endif

} // namespace

void syncTreeToDisk(const QString& directory)
{
    QDirIterator files(directory, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        syncFile(files.next());
    QDirIterator directories(directory, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                             QDirIterator::Subdirectories);
    while (directories.hasNext())
        syncDirectory(directories.next());
    syncDirectory(directory);
}

void syncDirectoryEntries(const QString& directory)
{
    syncDirectory(directory);
}
