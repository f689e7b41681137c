#pragma once

// Waiting for another process to end, as the copy hand-over does for the installer it replaces.
// Plain C++, so the kernel32 implementation and the portable one share one interface.

#include <cstdint>

enum class ProcessWaitResult
{
    // The process ended within the bound, was already gone, is no valid id (0 included) or
    // cannot be watched: the caller goes on at once.
    Proceed,
    // The process was still running when the bound ran out.
    TimedOut,
};

ProcessWaitResult waitForProcessExit(std::uint32_t processId, std::uint32_t timeoutMs);
