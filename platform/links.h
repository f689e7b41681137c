#pragma once

// Telling links from what they point to, and opening the installer's own files in folders that
// other programs may write (the download cache) without ever acting through a link. A junction is
// a link here as much as a symbolic link is: walking or removing through either would act on
// another tree. Plain C++, so both implementations share one interface.

#include <filesystem>

// True when the entry itself is a symbolic link, a junction or another name-surrogate reparse
// point (never followed to decide). False when it is anything else or does not exist.
bool isLinkOrJunction(const std::filesystem::path& path);

// Opens the regular file for reading and writing, creating it (owner-only) when missing. Refused,
// -1, when the entry is a link or junction, not a regular file, or a file with more than one name
// (a hard link to a file elsewhere). Otherwise a C runtime file descriptor the caller closes.
int openOwnFile(const std::filesystem::path& path);
