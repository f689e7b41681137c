/*
 * Qt-facing wrappers over the platform's link-aware tree removal and link test, plus a walk that
 * lists links without entering them. Empty paths are refused instead of being passed down.
 */
#include "engine/treeremoval.h"

#include "platform/links.h"
#include "platform/treeremoval.h"
#include "platform/widestrings.h"

#include <QDir>

bool removeDirectoryTree(const QString& path)
{
    return !path.isEmpty() && removeTree(toFileSystemPath(path));
}

bool removeDirectoryTreeBelow(const QString& base, const QString& relative)
{
    return !base.isEmpty() && !relative.isEmpty() &&
           removeTreeBelow(toFileSystemPath(base), toFileSystemPath(relative));
}

bool isLink(const QString& path)
{
    return !path.isEmpty() && isLinkOrJunction(toFileSystemPath(path));
}

QFileInfoList entriesBelow(const QString& root)
{
    QFileInfoList result;
    QStringList pending{root};
    while (!pending.isEmpty()) {
        // takeLast makes the pending list a stack, so the walk goes depth first; a folder that
        // cannot be listed simply yields no entries.
        const QString folder = pending.takeLast();
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            result.append(entry);
            // Every entry is listed, but only real folders are queued for the walk.
            if (entry.isDir() && !isLink(entry.filePath()))
                pending.append(entry.filePath());
        }
    }
    return result;
}
