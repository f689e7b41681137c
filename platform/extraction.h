#pragma once

// Expanding a zip package into a directory: inside the installer's own process where the system
// offers it (extractInProcess), otherwise with an outside program that this layer names and the
// engine runs through its one process routine, so waiting, cancelling and error texts behave alike.
// The ZIP checks before an extraction are one piece of code shared by every system. Paths are
// passed with native separators.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ExtractionCommand
{
    // Found through the search path.
    std::wstring program;
    std::vector<std::wstring> arguments;
};

// One walk of the package's central directory. True when the package is a ZIP archive as it is
// read for extraction: its end record and every header of its central directory read, and its
// first entry's local header is at the very start of the file (or the file is an empty archive's
// end record alone). *extractedSize gets the room its entries take once extracted: the sum of the
// sizes the central directory gives.
bool inspectZipPackage(const std::wstring& packagePath, std::uint64_t* extractedSize);

// Where extractInProcess is not offered: the program that expands the whole package into the
// destination. A normal exit with code 0 is success; errors are written to standard error.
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
    // packageBytes may be called on another thread than, and at the same time as, the file calls;
    // each kind comes in order, and roomFor alone.
    // When true, every byte of the package file passes packageBytes once, in order.
    virtual bool wantsPackageBytes() const = 0;
    virtual void packageBytes(const char* data, std::size_t size) = 0;
    // Once the central directory has been read and found sound, before anything is written: the
    // room the entries take once extracted. False stops the extraction (ExtractionFailure::NoRoom).
    virtual bool roomFor(std::uint64_t extractedSize) = 0;
    // A regular file's bytes as they are written; `name` as stored, relative to the destination.
    virtual void fileBegins(const std::string& name) = 0;
    virtual void fileBytes(const char* data, std::size_t size) = 0;
    virtual void fileEnds() = 0;
};

enum class InProcessExtraction
{
    NotOffered, // this system extracts with extractionCommand's program only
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
    NoRoom,       // the observer found too little room for the entries
};

// Expands the whole package into the destination after one walk of its central directory that
// checks it as inspectZipPackage does, refuses names outside the destination and special entries,
// and tells the observer the room needed, all before anything is written. Writes each file back
// to disk as soon as it is complete. After a failure, when the observer wants the package's bytes,
// the rest of the package still passes it, so a damaged entry can be told from a package that is
// not the one expected. `entry` names the entry concerned.
InProcessExtraction extractInProcess(const std::wstring& packagePath, const std::wstring& destination,
                                     const std::atomic_bool* cancelled, ExtractionObserver& observer,
                                     ExtractionFailure* failure, std::string* entry);
