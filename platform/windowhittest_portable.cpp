#include "platform/windowhittest.h"

// Outside Windows there are no hit-test messages: the window starts a system resize from a
// press in its border band instead.

bool answerResizeHitTest(void*, double, bool, std::intptr_t*)
{
    return false;
}
