#include "platform/windowhittest.h"

#include <windows.h>

// user32 implementation: the window rectangle in screen pixels and the cursor position the
// message carries, both in device pixels.

namespace {

// First match wins, corners before sides.
LRESULT hitTestCode(unsigned edges)
{
    const bool left = edges & ResizeEdgeLeft;
    const bool right = edges & ResizeEdgeRight;
    const bool top = edges & ResizeEdgeTop;
    const bool bottom = edges & ResizeEdgeBottom;
    if (top && left)
        return HTTOPLEFT;
    if (top && right)
        return HTTOPRIGHT;
    if (bottom && left)
        return HTBOTTOMLEFT;
    if (bottom && right)
        return HTBOTTOMRIGHT;
    if (left)
        return HTLEFT;
    if (right)
        return HTRIGHT;
    return top ? HTTOP : HTBOTTOM;
}

} // namespace

bool answerResizeHitTest(void* message, double devicePixelRatio, bool maximized, std::intptr_t* result)
{
    const MSG* msg = static_cast<const MSG*>(message);
    if (!msg || msg->message != WM_NCHITTEST || maximized)
        return false;
    RECT rect;
    if (!GetWindowRect(msg->hwnd, &rect))
        return false;
    // Signed 16-bit words: on a monitor left of or above the primary one they are negative.
    const auto words = static_cast<std::uint32_t>(msg->lParam);
    const int x = static_cast<std::int16_t>(words & 0xffffu);
    const int y = static_cast<std::int16_t>(words >> 16);
    const unsigned edges = resizeEdgesAt({static_cast<int>(rect.left), static_cast<int>(rect.top),
                                          static_cast<int>(rect.right), static_cast<int>(rect.bottom)},
                                         x, y, resizeBorderWidth(devicePixelRatio));
    if (edges == ResizeEdgeNone)
        return false;
    *result = static_cast<std::intptr_t>(hitTestCode(edges));
    return true;
}
