#pragma once

// Waiting for another process to end, checked with child processes of the test program: the same
// cases run against the portable implementation natively and against kernel32 under Wine.

#include "platform/processwait.h"

#include <cstdint>

class LayerCheck;

// How the test program starts and ends children on its system.
struct ChildProcesses
{
    // Starts a child that sleeps for the given time and then exits; its id, or 0 on failure. The
    // id stays reserved for the child (never reused) until release().
    std::uint32_t (*start)(std::uint32_t milliseconds);
    // Blocks until the child has ended, without giving up its id.
    bool (*awaitEnd)(std::uint32_t id);
    // Ends the children still running and gives up all ids.
    void (*release)();
};

void runProcessWaitCases(LayerCheck& log, const ChildProcesses& children);
