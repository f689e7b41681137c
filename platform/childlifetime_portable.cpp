#include "platform/childlifetime.h"

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

// Linux: the child asks for a kill signal when its parent ends. The kernel sends it when the
// thread that started the child ends, so the parent keeps that thread until the child is done.

void prepareChildToEndWithParent(std::uint32_t parentId)
{
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that ended before the request above would never signal.
    if (static_cast<std::uint32_t>(::getppid()) != parentId)
        ::_exit(127);
#else
    (void)parentId;
#endif
}

bool endWithThisProcess(std::uint32_t)
{
#ifdef __linux__
    return true; // done by the child itself
#else
    return false;
#endif
}
