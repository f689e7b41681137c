#include "platform/elevation.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

// Already root: the copy is started directly. Otherwise pkexec, the desktop's administrator
// prompt, which runs the program as root and ends with its exit code (126 when the prompt is
// dismissed, 127 when no one can be asked).

namespace {

bool isExecutableOnSearchPath(std::string_view name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string directory(rest.substr(0, colon));
        if (!directory.empty()) {
            const std::string candidate = directory + '/' + std::string(name);
            if (::access(candidate.c_str(), X_OK) == 0)
                return true;
        }
        if (colon == std::string_view::npos)
            return false;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

ElevationCommand elevationCommand(const std::wstring& executable, const std::vector<std::wstring>& arguments)
{
    if (::geteuid() == 0)
        return {executable, arguments};
    if (!isExecutableOnSearchPath("pkexec"))
        return {};
    ElevationCommand command{L"pkexec", {executable}};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    return command;
}

bool elevatesWritableTargets()
{
    return false;
}
