#pragma once

#include <QFileInfoList>
#include <QString>

// The one way the engine removes a tree (staging, backups, workspaces, uninstalled and archive
// folders): a link is removed itself and never followed, read-only folders are made writable
// first, and depth is no limit. True when nothing is left at the path. The path's last component
// decides what is removed, so "app/" of a link "app" removes the link.
bool removeDirectoryTree(const QString& path);

// Removes `relative` inside `base` without passing through a link at any level of `relative`:
// a link or a file above its last level makes it refuse (false, nothing touched).
bool removeDirectoryTreeBelow(const QString& base, const QString& relative);

// True when the entry itself is a symbolic link or a junction (never followed to decide). The one
// check of the engine's walks and removals: a junction is no folder of the tree.
bool isLink(const QString& path);

// Every entry below root, depth first; folders that are links or junctions are listed but never
// entered.
QFileInfoList entriesBelow(const QString& root);
