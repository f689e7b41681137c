/*
 * Gives a frameless window resize borders: BorderResizer filters the widget until its first Show,
 * then filters its QWindow, where edgesAt maps a pointer position to ResizeEdge flags through
 * resizeEdgesAt. Hovering sets the cursor through a queued call to showCursorFor; a left press in
 * the band asks the window system to resize, and if it refuses, the filter records the edges,
 * press point and start geometry and feeds each move through resizedGeometry until the release.
 * m_cursorShown ensures only a cursor this object set is unset again.
 */
#include "ui/borderresize.h"

#include "platform/windowhittest.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {

// Translates the ResizeEdge bit flags to Qt::Edges for startSystemResize; any other bits are
// dropped.
Qt::Edges toQtEdges(unsigned edges)
{
    Qt::Edges result;
    if (edges & ResizeEdgeLeft)
        result |= Qt::LeftEdge;
    if (edges & ResizeEdgeTop)
        result |= Qt::TopEdge;
    if (edges & ResizeEdgeRight)
        result |= Qt::RightEdge;
    if (edges & ResizeEdgeBottom)
        result |= Qt::BottomEdge;
    return result;
}

// Corners take a diagonal cursor and single edges a straight one; showCursorFor never passes
// ResizeEdgeNone here.
Qt::CursorShape cursorFor(unsigned edges)
{
    const bool left = edges & ResizeEdgeLeft;
    const bool right = edges & ResizeEdgeRight;
    const bool top = edges & ResizeEdgeTop;
    const bool bottom = edges & ResizeEdgeBottom;
    if ((top && left) || (bottom && right))
        return Qt::SizeFDiagCursor;
    if ((top && right) || (bottom && left))
        return Qt::SizeBDiagCursor;
    return left || right ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

} // namespace

QRect resizedGeometry(const QRect& start, unsigned edges, QPoint delta, QSize minimum, QSize maximum)
{
    QRect result = start;
    if (edges & ResizeEdgeLeft)
        result.setLeft(std::clamp(start.left() + delta.x(), start.right() + 1 - maximum.width(),
                                  start.right() + 1 - minimum.width()));
    if (edges & ResizeEdgeRight)
        result.setRight(std::clamp(start.right() + delta.x(), start.left() - 1 + minimum.width(),
                                   start.left() - 1 + maximum.width()));
    if (edges & ResizeEdgeTop)
        result.setTop(std::clamp(start.top() + delta.y(), start.bottom() + 1 - maximum.height(),
                                 start.bottom() + 1 - minimum.height()));
    if (edges & ResizeEdgeBottom)
        result.setBottom(std::clamp(start.bottom() + delta.y(), start.top() - 1 + minimum.height(),
                                    start.top() - 1 + maximum.height()));
    return result;
}

BorderResizer::BorderResizer(QWidget* window) : QObject(window), m_window(window)
{
    // The widget is filtered first because its QWindow may not exist before it is shown.
    window->installEventFilter(this);
}

unsigned BorderResizer::edgesAt(const QPointF& position) const
{
    // A maximised or full-screen window has no resize band.
    if (m_window->isMaximized() || m_window->isFullScreen())
        return ResizeEdgeNone;
    // The band is defined in device pixels; events arrive in logical ones.
    const qreal ratio = m_window->devicePixelRatio();
    // Rounding up keeps at least the device band: a band of 7 device pixels at ratio 1.5 gives
    // ceil(4.67) = 5 logical pixels.
    const int border = int(std::ceil(resizeBorderWidth(ratio) / ratio));
    const QPoint point = position.toPoint();
    // Inclusive right and bottom coordinates, in the window's own logical space.
    return resizeEdgesAt({0, 0, m_window->width() - 1, m_window->height() - 1}, point.x(), point.y(), border);
}

void BorderResizer::showCursorFor(unsigned edges)
{
    QWindow* window = m_window->windowHandle();
    // Without a platform window there is nothing to set a cursor on.
    if (!window)
        return;
    if (edges != ResizeEdgeNone) {
        window->setCursor(cursorFor(edges));
        m_cursorShown = true;
    } else if (m_cursorShown) {
        // Back to what the widget under the cursor asks for.
        window->unsetCursor();
        m_cursorShown = false;
    }
}

bool BorderResizer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        // Runs once: the first Show that has a platform window installs the filter on that
        // QWindow.
        if (event->type() == QEvent::Show && !m_watching && m_window->windowHandle()) {
            m_window->windowHandle()->installEventFilter(this);
            m_watching = true;
        }
        // Events of the widget itself are never consumed.
        return false;
    }
    QWindow* window = m_window->windowHandle();
    if (watched != window)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_followedEdges != ResizeEdgeNone) {
            // Global positions are used because the window moves under the pointer while a left or
            // top edge is dragged, which would skew local ones.
            const QPoint delta = mouse->globalPosition().toPoint() - m_pressPosition;
            m_window->setGeometry(resizedGeometry(m_startGeometry, m_followedEdges, delta,
                                                  m_window->minimumSize(), m_window->maximumSize()));
            // Consumed so child widgets see no moves during the resize.
            return true;
        }
        if (mouse->buttons() == Qt::NoButton) {
            // Applied after the move is dispatched: entering a child widget resets the cursor to
            // the widget's own.
            const unsigned edges = edgesAt(mouse->position());
            // The call is bound to this, so it is dropped if the resizer is destroyed first.
            QMetaObject::invokeMethod(
                this, [this, edges] { showCursorFor(edges); }, Qt::QueuedConnection);
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const unsigned edges = edgesAt(mouse->position());
        // A press outside the band passes on; a press the window system accepted is consumed so no
        // widget sees it.
        if (edges == ResizeEdgeNone || window->startSystemResize(toQtEdges(edges)))
            return edges != ResizeEdgeNone;
        // No window manager to hand the resize to: follow the pointer until the button is released.
        m_followedEdges = edges;
        m_pressPosition = mouse->globalPosition().toPoint();
        // Press point and start geometry stay fixed for the whole drag; each move recomputes from
        // them rather than adding up deltas.
        m_startGeometry = m_window->geometry();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_followedEdges == ResizeEdgeNone)
            return false;
        // Only a release that ends a followed resize is consumed.
        m_followedEdges = ResizeEdgeNone;
        return true;
    case QEvent::Leave:
        // Leaving the window clears a resize cursor this object set, so it does not linger.
        showCursorFor(ResizeEdgeNone);
        return false;
    default:
        return false;
    }
}
