#include "ui/borderresize.h"

#include "platform/windowhittest.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <cmath>

namespace {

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

BorderResizer::BorderResizer(QWidget* window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

unsigned BorderResizer::edgesAt(const QPointF& position) const
{
    if (m_window->isMaximized() || m_window->isFullScreen())
        return ResizeEdgeNone;
    // The band is defined in device pixels; events arrive in logical ones.
    const qreal ratio = m_window->devicePixelRatio();
    const int border = int(std::ceil(resizeBorderWidth(ratio) / ratio));
    const QPoint point = position.toPoint();
    return resizeEdgesAt({0, 0, m_window->width() - 1, m_window->height() - 1}, point.x(), point.y(), border);
}

void BorderResizer::showCursorFor(unsigned edges)
{
    QWindow* window = m_window->windowHandle();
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
        if (event->type() == QEvent::Show && !m_watching && m_window->windowHandle()) {
            m_window->windowHandle()->installEventFilter(this);
            m_watching = true;
        }
        return false;
    }
    QWindow* window = m_window->windowHandle();
    if (watched != window)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->buttons() == Qt::NoButton) {
            // Applied after the move is dispatched: entering a child widget resets the cursor to
            // the widget's own.
            const unsigned edges = edgesAt(mouse->position());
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
        // A window system that cannot resize lets the press go on to the widgets.
        return edges != ResizeEdgeNone && window->startSystemResize(toQtEdges(edges));
    }
    case QEvent::Leave:
        showCursorFor(ResizeEdgeNone);
        return false;
    default:
        return false;
    }
}
