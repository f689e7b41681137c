/*
 * Prepares the staging tree for serving and removes it when the process is stopped. The folder
 * path lives in a global guarded by a mutex, which setStagingFolder replaces.
 * removeStagingOnSignals blocks SIGINT, SIGTERM and SIGHUP in the calling thread and starts a
 * detached thread that waits for them with sigwait. Threads inherit the signal mask, so it should
 * run before other threads start; otherwise a signal may reach a thread that does not block it.
 * makeServable sets 0755 on folders and 0644 on regular files.
 */
#include "tools/orvane-publish/stagingfolder.h"

#include "tools/orvane-publish/failure.h"

#include <QFile>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read;
constexpr fs::perms kFolderMode = kFileMode | fs::perms::owner_exec | fs::perms::group_exec |
                                  fs::perms::others_exec;

// Empty means there is nothing to remove. The waiting thread holds the lock while removing, so
// setStagingFolder blocks until removal ends.
std::mutex g_stagingMutex;
std::string g_staging;

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void waitForStop(sigset_t set)
{
    int signal = 0;
    // Retries until sigwait reports a signal.
    while (sigwait(&set, &signal) != 0) {
    }
    {
        const std::lock_guard lock(g_stagingMutex);
        if (!g_staging.empty()) {
            // The packing thread may still add a file while the tree is removed: try again until it is gone.
            std::error_code code;
            // Gives up after 100 attempts and exits anyway.
            for (int attempt = 0; attempt < 100; ++attempt) {
                fs::remove_all(g_staging, code);
                if (!code && !fs::exists(g_staging, code))
                    break;
            }
        }
    }
    static const char message[] = "Stopped; the unfinished release was removed.\n";
    // Uses write and _exit, which skip stdio, atexit handlers and static destructors. The exit
    // code is 128 plus the signal, so SIGINT (2) gives 130.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    _exit(128 + signal);
}

} // namespace

bool makeServable(const QString& folder, QString* error)
{
    std::error_code code;
    const fs::path root(QFile::encodeName(folder).toStdString());
    fs::permissions(root, kFolderMode, code);
    // Symlinks are not followed: directory symlinks are not descended, and entries that are
    // neither folders nor regular files keep their permissions. An iteration error ends the loop
    // and is reported after it.
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        const fs::file_status status = it->symlink_status(code);
        if (code)
            break;
        if (fs::is_directory(status))
            fs::permissions(it->path(), kFolderMode, code);
        else if (fs::is_regular_file(status))
            fs::permissions(it->path(), kFileMode, code);
        if (code)
            return fail(error, u"Could not set the permissions of %1: %2."_s.arg(
                                   native(QFile::decodeName(it->path().c_str())),
                                   QString::fromLocal8Bit(code.message())));
    }
    if (code)
        return fail(error, u"Could not set the permissions in %1: %2."_s.arg(
                               native(folder), QString::fromLocal8Bit(code.message())));
    return true;
}

void removeStagingOnSignals()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(waitForStop, set).detach();
}

void setStagingFolder(const QString& folder)
{
    const std::lock_guard lock(g_stagingMutex);
    // Stored in the local 8-bit encoding that std::filesystem paths are built from.
    g_staging = QFile::encodeName(folder).toStdString();
}
