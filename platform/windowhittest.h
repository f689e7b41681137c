#pragma once

// Resize borders of the frameless dashboard window. The edge rules are shared: the Windows layer
// answers the system's hit-test messages with them, and elsewhere the window itself uses them to
// start a system resize from a press in its border band. Plain C++, so the user32 implementation
// and the portable one share one interface.

#include <cmath>
#include <cstdint>

// Bit flags; a corner is two of them.
enum ResizeEdge : unsigned
{
    ResizeEdgeNone = 0,
    ResizeEdgeLeft = 1,
    ResizeEdgeTop = 2,
    ResizeEdgeRight = 4,
    ResizeEdgeBottom = 8,
};

// Inclusive bounds, as the rectangle a hit-test is made against.
struct EdgeRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Width of the resize band in device pixels for the window's device pixel ratio: 8 logical
// pixels rounded half away from zero, never less than 6.
inline int resizeBorderWidth(double devicePixelRatio)
{
    const long scaled = std::lround(8.0 * devicePixelRatio);
    return scaled < 6 ? 6 : static_cast<int>(scaled);
}

// The edges whose band of width `border` holds the point; ResizeEdgeNone inside or outside.
inline unsigned resizeEdgesAt(const EdgeRect& rect, int x, int y, int border)
{
    unsigned edges = ResizeEdgeNone;
    if (rect.left <= x && x < rect.left + border)
        edges |= ResizeEdgeLeft;
    if (rect.right - border < x && x <= rect.right)
        edges |= ResizeEdgeRight;
    if (rect.top <= y && y < rect.top + border)
        edges |= ResizeEdgeTop;
    if (rect.bottom - border < y && y <= rect.bottom)
        edges |= ResizeEdgeBottom;
    return edges;
}

// Answers the system's non-client hit-test message (`message` is the native message the
// toolkit hands to the window) for a window that is not maximised: stores the border code in
// *result and returns true when the cursor lies in a resize band. False leaves the message to
// the default handling: other messages, a maximised window, a failed window query, a point
// away from the edges, and every message outside Windows.
bool answerResizeHitTest(void* message, double devicePixelRatio, bool maximized, std::intptr_t* result);
