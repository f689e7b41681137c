#pragma once

// Pushing written data to stable storage, for the install swap's power-loss safety. Plain C++,
// so the kernel32 implementation and the portable one share one interface. All best effort.

#include <filesystem>

// Flushes one regular file's data and metadata.
void syncFile(const std::filesystem::path& path);

// Makes completed renames inside the directory durable (nothing to do where the file system
// orders metadata changes itself).
void syncDirectory(const std::filesystem::path& path);

// Writes back everything of the file system that holds the path in one call, where the system
// offers that; false where it does not or the call failed.
bool syncFileSystem(const std::filesystem::path& path);
