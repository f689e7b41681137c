#pragma once

// Removing a directory tree without ever acting through a link: a link anywhere in the tree, the
// top included, is removed itself and what it points to stays. Entries the user may not change
// (read-only folders, read-only files on Windows) are made writable first, and trees deeper than
// the system's path limit go too. Plain C++, so both implementations share one interface.

#include <filesystem>

// True when nothing is left at the path (also when nothing was there); false when some entries
// could not be removed, in which case everything else is gone.
bool removeTree(const std::filesystem::path& path);
