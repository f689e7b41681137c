#include "engine/treeremoval.h"

#include "platform/treeremoval.h"

bool removeDirectoryTree(const QString& path)
{
    return !path.isEmpty() && removeTree(std::filesystem::path(path.toStdU16String()));
}
