#include "engine/filesync.h"

#include "engine/treeremoval.h"
#include "platform/filesync.h"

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
    // Links and junctions are neither entered nor synced: what they lead to is not the tree's.
    for (const QFileInfo& entry : entriesBelow(directory)) {
        if (isLink(entry.filePath()))
            continue;
        if (entry.isDir())
            syncDirectory(nativePath(entry.filePath()));
        else if (entry.isFile())
            syncFile(nativePath(entry.filePath()));
    }
    syncDirectory(nativePath(directory));
}

void syncDirectoryEntries(const QString& directory)
{
    syncDirectory(nativePath(directory));
}
