#pragma once

// Helper programs that end with the installer: a program writing into a staging folder must not
// go on once the installer is killed, while the next install removes that folder. Plain C++, so
// the kernel32 implementation and the portable one share one interface.

#include <cstdint>

// Where programs start by fork and exec, the first step: run in the child before exec (only
// async-signal-safe calls); parentId is the id of the process starting it. Nothing to do elsewhere.
void prepareChildToEndWithParent(std::uint32_t parentId);

// The second step, in the parent once the child runs: from then on the system ends the child when
// this process ends, however it ends. False when the child is not tied to it.
bool endWithThisProcess(std::uint32_t processId);
