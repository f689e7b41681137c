#pragma once

#include <QString>

// Pushes a freshly written tree to stable storage: every regular file below the directory, then
// the directories themselves. The install swap calls it before the old tree is given up, so that
// a power loss right after the swap cannot leave a tree of empty files in place of the old one.
// Where the system offers it (Linux), the whole file system holding the tree is written back in
// one call instead. Best effort: files that cannot be opened are skipped.
void syncTreeToDisk(const QString& directory);

// Makes completed renames inside the directory durable (a no-op where the file system orders
// metadata changes itself).
void syncDirectoryEntries(const QString& directory);
