// The platform layer's shared cases against the portable implementations: the file-backed
// registry, libcrypto, the process-descriptor wait, the parent-death signal and the ZIP checks.
// tst_windows_layer.cpp runs the same cases against Win32 under Wine.

#include "tests/windows/blockcodeccases.h"
#include "tests/windows/deltacodeccases.h"
#include "tests/windows/childlifetimecases.h"
#include "tests/windows/layercheck.h"
#include "tests/windows/processwaitcases.h"
#include "tests/windows/registrycases.h"
#include "tests/windows/signaturecases.h"
#include "tests/windows/zipcheckcases.h"

#include <QFile>
#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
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

// The intermediate reports the child's id through a pipe; the test program is a subreaper, so the
// abandoned child becomes its own and can be reaped.
std::uint32_t abandonChild(bool tie)
{
    int report[2];
    if (pipe(report) != 0)
        return 0;
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        close(report[0]);
        const auto parent = static_cast<std::uint32_t>(getpid());
        const pid_t child = fork();
        if (child == 0) {
            if (tie)
                prepareChildToEndWithParent(parent);
            sleep(60);
            _exit(0);
        }
        std::uint32_t id = 0;
        if (child > 0 && (!tie || endWithThisProcess(static_cast<std::uint32_t>(child))))
            id = static_cast<std::uint32_t>(child);
        // Give a tied child time to ask for its signal, as a real child does before exec.
        usleep(200 * 1000);
        const ssize_t written = write(report[1], &id, sizeof id);
        _exit(written == sizeof id ? 0 : 1);
    }
    close(report[1]);
    std::uint32_t id = 0;
    if (intermediate < 0 || read(report[0], &id, sizeof id) != sizeof id)
        id = 0;
    close(report[0]);
    if (intermediate > 0)
        waitpid(intermediate, nullptr, 0);
    return id;
}

void endAbandonedChild(std::uint32_t id)
{
    kill(static_cast<pid_t>(id), SIGKILL);
    waitpid(static_cast<pid_t>(id), nullptr, 0);
}

} // namespace

int main()
{
    // The emulated hives and the ZIP cases' packages live in a directory of their own, never in the
    // real home.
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
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    runChildLifetimeCases(log, {abandonChild, endAbandonedChild});
    runBlockCodecCases(log);
    runDeltaCodecCases(log);
    // Named as the portable layer names files: the wide path in UTF-8, whatever the locale.
    runZipCheckCases(log, QString::fromStdString(pattern + '/').toStdWString(),
                     [](const std::wstring& path, const std::string& bytes) {
                         QFile file(QString::fromStdWString(path));
                         return file.open(QIODevice::WriteOnly) &&
                                file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
                     });

    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return log.finish();
}
