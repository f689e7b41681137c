#pragma once

// Expanding a zip package into a directory with an outside program. This layer only names the
// programs and their arguments and judges what they leave behind; the engine runs every command
// through one process routine, so waiting, cancelling and error texts behave alike everywhere.
// Paths are passed with native separators.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ExtractionCommand
{
    // Found through the search path. Empty when the step does not exist on this system.
    std::wstring program;
    std::vector<std::wstring> arguments;
    // Variables set for the program on top of the installer's own environment.
    std::vector<std::pair<std::wstring, std::wstring>> environment;
};

// True when the package is a ZIP archive as it is read for extraction: its end-of-central-directory
// record and every entry of its central directory are readable.
bool isZipPackage(const std::wstring& packagePath);

// The room the package's entries take once extracted: the sum of the sizes its central directory
// gives. False where the layer cannot read them before the extraction.
bool extractedSize(const std::wstring& packagePath, std::uint64_t* size);

// Run before the extraction: writes the package's entry names to standard output, one a line,
// for findUnsafeEntryName. Empty where the extracting program refuses such entries itself.
ExtractionCommand entryListingCommand(const std::wstring& packagePath);

// The first name in the listing that would land outside the destination (an absolute name or a
// ".." segment), as the listing shows it. False when every name is safe.
bool findUnsafeEntryName(const std::string& listing, std::string* name);

// Expands the whole package into the destination. A normal exit with code 0 is success; errors
// are written to standard error.
ExtractionCommand extractionCommand(const std::wstring& packagePath, const std::wstring& destination);

// What the check after an extraction found first.
enum class ExtractedTreeProblem
{
    None,
    LinkOutside,  // a symbolic link that resolves outside the directory
    LinkLoop,     // a link that loops or passes through too many other links
    SpecialEntry, // a device, FIFO or socket: only files, folders and links are installed
    Unreadable,   // a folder that could not be read to the end
};

// Run after the extraction, on the directory and again on the part of it that becomes the
// installation: every entry must be a file, a folder or a link that resolves inside the directory.
// Takes setuid, setgid and world-write bits away and gives the owner full access to folders on the
// way. Names the entry found, relative to the directory.
ExtractedTreeProblem checkExtractedTree(const std::wstring& directory, std::wstring* entry);
