#include "platform/extraction.h"
#include "platform/powershell.h"
#include "platform/zipdirectory.h"

// Windows PowerShell's Expand-Archive. The error preference "Stop" turns any cmdlet error into a
// terminating one, so PowerShell exits non-zero with the error on standard error. Before it runs,
// the engine checks the package with the shared ZIP walk (zipdirectory.cpp), so a package that is
// not one ZIP archive, or needs more room than the drive has, is refused before anything is written.

// The ZIP walk reads the package through its wide path, so any name Windows holds opens.
std::FILE* openPackageFile(const std::wstring& packagePath)
{
    return _wfopen(packagePath.c_str(), L"rb");
}

int seekPackageFile(std::FILE* file, std::uint64_t offset, int origin)
{
    return _fseeki64(file, static_cast<__int64>(offset), origin);
}

std::uint64_t tellPackageFile(std::FILE* file)
{
    return static_cast<std::uint64_t>(_ftelli64(file));
}

ExtractionCommand extractionCommand(const std::wstring& packagePath, const std::wstring& destination)
{
    const std::wstring script = L"$ErrorActionPreference='Stop'; Expand-Archive -LiteralPath " +
                                quoteForPowerShell(packagePath) + L" -DestinationPath " +
                                quoteForPowerShell(destination) + L" -Force";
    return {
        L"powershell.exe",
        {L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy", L"Bypass", L"-Command", script}};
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
