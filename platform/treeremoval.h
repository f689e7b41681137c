#pragma once

// Removing a directory tree without ever acting through a link: a link anywhere in the tree, the
// top included, is removed itself and what it points to stays. Entries the user may not change
// (read-only folders, read-only files on Windows) are made writable first, and trees deeper than
// the system's path limit go too. Plain C++, so both implementations share one interface.

#include <filesystem>

// True when nothing is left at the path (also when nothing was there); false when some entries
// could not be removed, in which case everything else is gone. The last component of the path
// decides: a trailing separator never makes a link count as the folder it points to.
bool removeTree(const std::filesystem::path& path);

// Removes `relative` (one or more names, no "..") inside `base`. The base is taken as it is, but
// no level of `relative` is passed through a link: a link or a file at a level above the last
// makes it refuse, false with nothing touched. True when nothing is left there.
bool removeTreeBelow(const std::filesystem::path& base, const std::filesystem::path& relative);
