#include "platform/extraction.h"
#include "platform/powershell.h"

// Windows PowerShell's Expand-Archive. The error preference "Stop" turns any cmdlet error into a
// terminating one, so PowerShell exits non-zero with the error on standard error.

// Expand-Archive reads ZIP alone, through its central directory: anything else fails there.
bool isZipPackage(const std::wstring&)
{
    return true;
}

// Expand-Archive alone reads the package here; its own failure reports a full drive.
bool extractedSize(const std::wstring&, std::uint64_t*)
{
    return false;
}

ExtractionCommand entryListingCommand(const std::wstring&)
{
    return {};
}

bool findUnsafeEntryName(const std::string&, std::string*)
{
    return false;
}

ExtractionCommand extractionCommand(const std::wstring& packagePath, const std::wstring& destination)
{
    const std::wstring script = L"$ErrorActionPreference='Stop'; Expand-Archive -LiteralPath " +
                                quoteForPowerShell(packagePath) + L" -DestinationPath " +
                                quoteForPowerShell(destination) + L" -Force";
    return {
        L"powershell.exe",
        {L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy", L"Bypass", L"-Command", script},
        {}};
}

// Expand-Archive writes plain files and directories only, with no Unix modes.
ExtractedTreeProblem checkExtractedTree(const std::wstring&, std::wstring*)
{
    return ExtractedTreeProblem::None;
}

// Expand-Archive is the one extraction route here.
InProcessExtraction extractInProcess(const std::wstring&, const std::wstring&, const std::atomic_bool*,
                                     ExtractionObserver&, ExtractionFailure*, std::string*)
{
    return InProcessExtraction::NotOffered;
}
