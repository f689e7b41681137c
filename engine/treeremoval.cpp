#include "engine/treeremoval.h"

#include "platform/treeremoval.h"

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
