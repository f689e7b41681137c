#pragma once

// Expanding a zip package into a directory with an outside program. This layer only names the
// programs and their arguments and judges what they leave behind; the engine runs every command
// through one process routine, so waiting, cancelling and error texts behave alike everywhere.
// Paths are passed with native separators.

#include <string>
#include <vector>

struct ExtractionCommand
{
    // Found through the search path. Empty when the step does not exist on this system.
    std::wstring program;
    std::vector<std::wstring> arguments;
};

// Run before the extraction: writes the package's entry names to standard output, one a line,
// for findUnsafeEntryName. Empty where the extracting program refuses such entries itself.
ExtractionCommand entryListingCommand(const std::wstring& packagePath);

// The first name in the listing that would land outside the destination (an absolute name or a
// ".." segment), as the listing shows it. False when every name is safe.
bool findUnsafeEntryName(const std::string& listing, std::string* name);

// Expands the whole package into the destination. A normal exit with code 0 is success; errors
// are written to standard error.
ExtractionCommand extractionCommand(const std::wstring& packagePath, const std::wstring& destination);

// Run after the extraction: the first symbolic link below the directory that resolves outside it
// (or loops), as a path relative to the directory; also true, naming the entry reached, when the
// tree cannot be read to the end. False when there is none.
bool findLinkLeavingDirectory(const std::wstring& directory, std::wstring* link);
