#include "engine/filesync.h"

#include "engine/treeremoval.h"
#include "platform/filesync.h"
#include "platform/widestrings.h"

void syncTreeToDisk(const QString& directory)
{
    if (syncFileSystem(toFileSystemPath(directory)))
        return;
    // Links and junctions are neither entered nor synced: what they lead to is not the tree's.
    for (const QFileInfo& entry : entriesBelow(directory)) {
        if (isLink(entry.filePath()))
            continue;
        if (entry.isDir())
            syncDirectory(toFileSystemPath(entry.filePath()));
        else if (entry.isFile())
            syncFile(toFileSystemPath(entry.filePath()));
    }
    syncDirectory(toFileSystemPath(directory));
}

void syncDirectoryEntries(const QString& directory)
{
    syncDirectory(toFileSystemPath(directory));
}
