#include "platform/processwait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

// A process descriptor where the kernel offers one (woken exactly when the process ends),
// otherwise polling for the id with a null signal.

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(50);

int remainingMs(Clock::time_point deadline)
{
    // Rounded up, so a wait never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

#ifdef SYS_pidfd_open
// True when the descriptor could be opened; *result then holds the outcome of the wait.
bool waitOnProcessDescriptor(pid_t pid, Clock::time_point deadline, ProcessWaitResult* result)
{
    const long descriptor = syscall(SYS_pidfd_open, pid, 0);
    if (descriptor < 0) {
        if (errno == ESRCH) {
            *result = ProcessWaitResult::Proceed;
            return true;
        }
        return false;
    }
    const int fd = static_cast<int>(descriptor);
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&entry, 1, remainingMs(deadline));
        if (ready > 0) {
            *result = ProcessWaitResult::Proceed;
            break;
        }
        if (ready == 0) {
            if (remainingMs(deadline) > 0)
                continue;
            *result = ProcessWaitResult::TimedOut;
            break;
        }
        if (errno != EINTR) {
            *result = ProcessWaitResult::Proceed;
            break;
        }
    }
    close(fd);
    return true;
}
#endif

} // namespace

ProcessWaitResult waitForProcessExit(std::uint32_t processId, std::uint32_t timeoutMs)
{
    // 0, and any value that does not fit a positive pid_t, would address a process group.
    if (processId == 0 || processId > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
        return ProcessWaitResult::Proceed;
    const pid_t pid = static_cast<pid_t>(processId);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

#ifdef SYS_pidfd_open
    ProcessWaitResult result = ProcessWaitResult::Proceed;
    if (waitOnProcessDescriptor(pid, deadline, &result))
        return result;
#endif

    for (;;) {
        // EPERM means the process exists but belongs to someone else: still running.
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return ProcessWaitResult::Proceed;
        const int left = remainingMs(deadline);
        if (left == 0)
            return ProcessWaitResult::TimedOut;
        std::this_thread::sleep_for(std::min(kPollInterval, std::chrono::milliseconds(left)));
    }
}
