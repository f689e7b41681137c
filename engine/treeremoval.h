#pragma once

#include <QString>

// The one way the engine removes a tree (staging, backups, workspaces, uninstalled and archive
// folders): a link is removed itself and never followed, read-only folders are made writable
// first, and depth is no limit. True when nothing is left at the path. The path's last component
// decides what is removed, so "app/" of a link "app" removes the link.
bool removeDirectoryTree(const QString& path);

// Removes `relative` inside `base` without passing through a link at any level of `relative`:
// a link or a file above its last level makes it refuse (false, nothing touched).
bool removeDirectoryTreeBelow(const QString& base, const QString& relative);
