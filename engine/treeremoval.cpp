#include "engine/treeremoval.h"

#include "platform/links.h"
#include "platform/treeremoval.h"

#include <QDir>

namespace {

std::filesystem::path fileSystemPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

bool removeDirectoryTree(const QString& path)
{
    return !path.isEmpty() && removeTree(fileSystemPath(path));
}

bool removeDirectoryTreeBelow(const QString& base, const QString& relative)
{
    return !base.isEmpty() && !relative.isEmpty() &&
           removeTreeBelow(fileSystemPath(base), fileSystemPath(relative));
}

bool isLink(const QString& path)
{
    return !path.isEmpty() && isLinkOrJunction(fileSystemPath(path));
}

QFileInfoList entriesBelow(const QString& root)
{
    QFileInfoList result;
    QStringList pending{root};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            result.append(entry);
            if (entry.isDir() && !isLink(entry.filePath()))
                pending.append(entry.filePath());
        }
    }
    return result;
}
