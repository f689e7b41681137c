#include "platform/powershell.h"
#include "platform/shortcut.h"

// A .lnk file written by the WScript.Shell COM object from a one-line PowerShell command;
// CreateShortcut followed by Save replaces a shortcut of the same name.

std::wstring shortcutFileName(const std::wstring& name)
{
    return name + L".lnk";
}

ShortcutAction shortcutAction(const ShortcutProperties& properties)
{
    const std::wstring script = L"$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" +
                                quoteForPowerShell(properties.shortcutPath) + L");$s.TargetPath=" +
                                quoteForPowerShell(properties.targetPath) + L";$s.WorkingDirectory=" +
                                quoteForPowerShell(properties.workingDirectory) + L";$s.Description=" +
                                quoteForPowerShell(properties.description) + L";$s.Save()";
    return {L"powershell.exe", {L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-Command", script}, {}};
}
