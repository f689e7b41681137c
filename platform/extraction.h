#pragma once

// Expanding a zip package into a directory with an outside program. This layer only names the
// programs and their arguments and judges what they leave behind; the engine runs every command
// through one process routine, so waiting, cancelling and error texts behave alike everywhere.
// Paths are passed with native separators.

#include <atomic>
#include <cstddef>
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

// Extraction inside the installer's own process, where the system offers it: the package is read
// once, and each file's bytes pass the observer on their way to disk, so the caller can take the
// package's and every file's digest from that one pass instead of reading anything back.
// The observer is called on a thread of the extraction's own, so the hashing overlaps the
// writing; every call has returned when extractInProcess does.
class ExtractionObserver
{
public:
    virtual ~ExtractionObserver() = default;
    // When true, every byte of the package file passes packageBytes once, in order.
    virtual bool wantsPackageBytes() const = 0;
    virtual void packageBytes(const char* data, std::size_t size) = 0;
    // A regular file's bytes as they are written; `name` as stored, relative to the destination.
    virtual void fileBegins(const std::string& name) = 0;
    virtual void fileBytes(const char* data, std::size_t size) = 0;
    virtual void fileEnds() = 0;
};

enum class InProcessExtraction
{
    NotOffered, // this system extracts with the outside program only
    Extracted,
    Failed,
    Cancelled,
};

// Why an in-process extraction failed, with the entry concerned where there is one.
enum class ExtractionFailure
{
    None,
    NotZip,       // the package cannot be read as a ZIP archive
    Outside,      // a name that would land outside the destination
    ThroughLink,  // a name that passes through a link the archive made
    SpecialEntry, // a device, FIFO or socket
    Damaged,      // data that does not decompress or fails its CRC check
    WriteFailed,  // the destination refused a file or folder
};

// Expands the whole package into the destination, refusing what the outside program's route
// refuses. Writes each file back to disk as soon as it is complete. After a failure, when the
// observer wants the package's bytes, the rest of the package still passes it, so a damaged entry
// can be told from a package that is not the one expected. `entry` names the entry concerned.
InProcessExtraction extractInProcess(const std::wstring& packagePath, const std::wstring& destination,
                                     const std::atomic_bool* cancelled, ExtractionObserver& observer,
                                     ExtractionFailure* failure, std::string* entry);
