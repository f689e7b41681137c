#include "platform/childlifetime.h"

#include <windows.h>

// kernel32 implementation: every child joins one job that asks the system to end its processes
// when the job's last handle closes. The installer holds that handle until it ends, however it
// ends, and never passes it on.

namespace {

HANDLE installerJob()
{
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(created);
            return HANDLE(nullptr);
        }
        return created;
    }();
    return job;
}

} // namespace

void prepareChildToEndWithParent(std::uint32_t) {}

bool endWithThisProcess(std::uint32_t processId)
{
    const HANDLE job = installerJob();
    if (!job)
        return false;
    const HANDLE process =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(processId));
    if (!process)
        return false;
    const bool assigned = AssignProcessToJobObject(job, process) != FALSE;
    CloseHandle(process);
    return assigned;
}
