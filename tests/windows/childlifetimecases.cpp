/*
 * Checks that a child left running by an intermediate process that has ended outlives it when
 * untied, and ends with it when tied. The caller supplies the abandon and end functions.
 */
#include "tests/windows/childlifetimecases.h"

#include "platform/processwait.h"
#include "tests/windows/layercheck.h"

void runChildLifetimeCases(LayerCheck& log, const AbandonedChildren& children)
{
    log.setGroup("child lifetime");

    // Without the tie the child outlives its parent, so the case below can fail.
    const std::uint32_t untied = children.abandon(false);
    if (log.check(untied != 0, "an untied child can be left behind")) {
        // A 500 ms wait. The child sleeps a minute, so it must still be running.
        log.check(waitForProcessExit(untied, 500) == ProcessWaitResult::TimedOut,
                  "an untied child outlives its parent");
        children.end(untied);
    }

    const std::uint32_t tied = children.abandon(true);
    if (log.check(tied != 0, "a tied child can be left behind")) {
        const bool ended = waitForProcessExit(tied, 10000) == ProcessWaitResult::Proceed;
        log.check(ended, "a tied child ends with its parent");
        children.end(tied);
    }
}
