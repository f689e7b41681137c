#pragma once

// A Start Menu shortcut to an installed application. This layer says how the shortcut is made:
// a command the engine runs and waits for, or the text of a file the engine saves atomically.
// Paths are passed with native separators.

#include <string>
#include <vector>

struct ShortcutProperties
{
    std::wstring shortcutPath; // the file, named by shortcutFileName
    std::wstring targetPath;
    std::wstring workingDirectory;
    std::wstring name;
    std::wstring description;
};

struct ShortcutAction
{
    // A command writing the shortcut (found through the search path), or empty ...
    std::wstring program;
    std::vector<std::wstring> arguments;
    // ... and then the UTF-8 text to save at shortcutPath.
    std::wstring fileText;
};

// The shortcut's file name for an application's display name.
std::wstring shortcutFileName(const std::wstring& name);

ShortcutAction shortcutAction(const ShortcutProperties& properties);
