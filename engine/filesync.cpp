#include "engine/filesync.h"

#include "platform/filesync.h"

#include <QDirIterator>

namespace {

std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

void syncTreeToDisk(const QString& directory)
{
    if (syncFileSystem(nativePath(directory)))
        return;
    QDirIterator files(directory, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        syncFile(nativePath(files.next()));
    QDirIterator directories(directory, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                             QDirIterator::Subdirectories);
    while (directories.hasNext())
        syncDirectory(nativePath(directories.next()));
    syncDirectory(nativePath(directory));
}

void syncDirectoryEntries(const QString& directory)
{
    syncDirectory(nativePath(directory));
}
