#pragma once

// Helper programs that end with the installer, checked with grandchildren of the test program:
// the same cases run against the portable implementation natively and against kernel32 under Wine.

#include "platform/childlifetime.h"

#include <cstdint>

class LayerCheck;

// How the test program leaves a child behind on its system.
struct AbandonedChildren
{
    // Starts an intermediate process that starts a child sleeping for a minute, ties that child to
    // itself with the two steps when `tie` is set, and ends. Returns the child's id once the
    // intermediate has ended, or 0 on failure.
    std::uint32_t (*abandon)(bool tie);
    // Ends a child that is still running and gives up its id.
    void (*end)(std::uint32_t id);
};

void runChildLifetimeCases(LayerCheck& log, const AbandonedChildren& children);
