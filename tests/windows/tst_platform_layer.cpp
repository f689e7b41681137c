// The platform layer's shared cases against the portable implementations: the file-backed
// registry, libcrypto and the process-descriptor wait. tst_windows_layer.cpp runs the same cases
// against Win32 under Wine.

#include "tests/windows/layercheck.h"
#include "tests/windows/processwaitcases.h"
#include "tests/windows/registrycases.h"
#include "tests/windows/signaturecases.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<pid_t> children;

std::uint32_t startChild(std::uint32_t milliseconds)
{
    const pid_t pid = fork();
    if (pid == 0) {
        usleep(static_cast<useconds_t>(milliseconds) * 1000);
        _exit(0);
    }
    if (pid < 0)
        return 0;
    children.push_back(pid);
    return static_cast<std::uint32_t>(pid);
}

// Waits without reaping, so the ended child keeps its id.
bool awaitChildEnd(std::uint32_t id)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOWAIT) == 0;
}

void releaseChildren()
{
    for (const pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    children.clear();
}

} // namespace

int main()
{
    // The emulated hives live in a directory of their own, never in the real home.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-registry-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    setenv("ORVANE_REGISTRY_DIR", pattern.c_str(), 1);
    unsetenv("ORVANE_REGISTRY_MACHINE_DIR");

    LayerCheck log;
    runRegistryCases(log);
    runSignatureCases(log, {kCryptoFailure, true});
    runProcessWaitCases(log, {startChild, awaitChildEnd, releaseChildren});

    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return log.finish();
}
