/*
 * Checks waitForProcessExit against children started through the ChildProcesses callbacks, timing
 * each wait with a steady clock. The cases cover id 0, a child already awaited, a child outliving
 * a short bound and a child ending mid-wait, each passing only with the right result inside a wide
 * time window. A child that fails to start skips its case without counting it. The children are
 * released only at the end, so no id is reused while any case runs.
 */
#include "tests/windows/processwaitcases.h"

#include "tests/windows/layercheck.h"

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Timed
{
    ProcessWaitResult result;
    long long elapsedMs;
};

Timed timedWait(std::uint32_t id, std::uint32_t timeoutMs)
{
    const Clock::time_point start = Clock::now();
    const ProcessWaitResult result = waitForProcessExit(id, timeoutMs);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return {result, static_cast<long long>(elapsed)};
}

std::string describe(const Timed& timed)
{
    return std::string(timed.result == ProcessWaitResult::Proceed ? "Proceed" : "TimedOut") + " after " +
           std::to_string(timed.elapsedMs) + " ms";
}

} // namespace

void runProcessWaitCases(LayerCheck& log, const ChildProcesses& children)
{
    log.setGroup("process wait");

    // Generous bounds: "at once" means far below the timeout given, on a loaded machine too.
    const Timed noProcess = timedWait(0, 20000);
    log.check(noProcess.result == ProcessWaitResult::Proceed && noProcess.elapsedMs < 2000,
              "id 0 goes on at once", describe(noProcess));

    const std::uint32_t finished = children.start(0);
    // awaitEnd keeps the id reserved, so the following wait meets an ended process and not some
    // other process given the same id.
    if (log.check(finished != 0 && children.awaitEnd(finished), "a child can be started and awaited")) {
        const Timed timed = timedWait(finished, 20000);
        log.check(timed.result == ProcessWaitResult::Proceed && timed.elapsedMs < 2000,
                  "a finished process goes on at once", describe(timed));
    }

    const std::uint32_t running = children.start(60000);
    if (running != 0) {
        const Timed timed = timedWait(running, 300);
        // 250 ms lets the wait end up to 50 ms short of the 300 ms bound and still pass.
        log.check(timed.result == ProcessWaitResult::TimedOut && timed.elapsedMs >= 250,
                  "a running process times out at the bound", describe(timed));
    }

    // The wait ends when the process does, not at the bound.
    const std::uint32_t ending = children.start(700);
    if (ending != 0) {
        const Timed timed = timedWait(ending, 30000);
        // The child sleeps 700 ms; at least 300 ms shows the wait did block, and under 15000 ms
        // shows it ended well before the 30000 ms bound.
        log.check(timed.result == ProcessWaitResult::Proceed && timed.elapsedMs >= 300 &&
                      timed.elapsedMs < 15000,
                  "a process ending during the wait ends it", describe(timed));
    }

    children.release();
}
