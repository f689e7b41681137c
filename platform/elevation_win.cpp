#include "platform/elevation.h"
#include "platform/powershell.h"

// Start-Process with the verb RunAs shows the Windows administrator prompt; -Wait and -PassThru
// keep PowerShell running until the elevated copy ends and hand back its exit code. A refused
// prompt makes Start-Process fail, so PowerShell ends with a non-zero code too.

ElevationCommand elevationCommand(const std::wstring& executable, const std::vector<std::wstring>& arguments)
{
    const std::wstring script = L"$p=Start-Process -FilePath " + quoteForPowerShell(executable) +
                                L" -ArgumentList " + quoteForPowerShell(windowsCommandLine(arguments)) +
                                L" -Verb RunAs -Wait -PassThru; exit $p.ExitCode";
    return {L"powershell.exe", {L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-Command", script}};
}

bool elevatesWritableTargets()
{
    return true;
}
