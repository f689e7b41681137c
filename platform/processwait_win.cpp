#include "platform/processwait.h"

#include <windows.h>

// kernel32 implementation: a handle opened for synchronisation only, so any process whose id is
// visible can be waited for without further rights.

ProcessWaitResult waitForProcessExit(std::uint32_t processId, std::uint32_t timeoutMs)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    if (!process)
        return ProcessWaitResult::Proceed;
    const DWORD status = WaitForSingleObject(process, static_cast<DWORD>(timeoutMs));
    CloseHandle(process);
    return status == WAIT_TIMEOUT ? ProcessWaitResult::TimedOut : ProcessWaitResult::Proceed;
}
