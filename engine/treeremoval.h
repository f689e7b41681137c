#pragma once

#include <QString>

// The one way the engine removes a tree (staging, backups, workspaces, uninstalled and archive
// folders): a link is removed itself and never followed, read-only folders are made writable
// first, and depth is no limit. True when nothing is left at the path.
bool removeDirectoryTree(const QString& path);
