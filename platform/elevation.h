#pragma once

// Starting a second copy of the installer with administrator rights, for installs into folders
// the signed-in user may not write. This layer only names the launcher and its arguments; the
// dashboard runs it as a child process and learns the outcome from its exit code, which is the
// elevated copy's own. Plain C++, so the Windows implementation needs no Qt.

#include <string>
#include <vector>

struct ElevationCommand
{
    // Found through the search path, or an absolute path. Empty when this system offers no way to
    // ask for administrator rights.
    std::wstring program;
    std::vector<std::wstring> arguments;
};

// The command that runs the executable (an absolute path, native separators) with these
// arguments as an administrator and ends with its exit code.
ElevationCommand elevationCommand(const std::wstring& executable, const std::vector<std::wstring>& arguments);

// Whether installs into Program Files or the OBS plug-in folder take the administrator prompt even
// where this process could write the target. True on Windows, where those folders belong to an
// administrator token the dashboard does not hold and a write test of the folder proves nothing;
// elsewhere only a target the process cannot write needs the prompt.
bool elevatesWritableTargets();

// The arguments as one Windows command line, each enclosed in double quotes and separated by
// single spaces. A double quote inside becomes \"; backslashes are doubled only where they come
// before a double quote, the closing one included, so that every argument reads back exactly as
// given and none can end early and add arguments of its own.
inline std::wstring windowsCommandLine(const std::vector<std::wstring>& arguments)
{
    std::wstring line;
    for (const std::wstring& argument : arguments) {
        if (!line.empty())
            line += L' ';
        line += L'"';
        std::size_t backslashes = 0;
        for (const wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            if (c == L'"')
                backslashes = 2 * backslashes + 1;
            line.append(backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}
