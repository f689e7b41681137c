#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The window's geometry after the pointer moved by `delta` while resizing from `edges` (ResizeEdge
// flags), held within `minimum` and `maximum`; the opposite edges stay where they were.
QRect resizedGeometry(const QRect& start, unsigned edges, QPoint delta, QSize minimum, QSize maximum);

// Resize borders for a frameless window where the system does not hit-test them for us (all but
// Windows, whose hit-test messages the window answers itself): over the border band the cursor
// shows the resize direction, and a left press there hands the resize to the window system. Where
// the window system cannot resize (no window manager), the window follows the pointer itself.
// Watches the window's platform window, so presses on child widgets in the band resize too.
class BorderResizer : public QObject
{
public:
    // Parented to the window; starts watching when the window is first shown.
    explicit BorderResizer(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    unsigned edgesAt(const QPointF& position) const;
    void showCursorFor(unsigned edges);

    QWidget* m_window;
    bool m_watching = false;
    bool m_cursorShown = false;
    // A resize the window follows itself: the edges held, where the pointer and the window began.
    unsigned m_followedEdges = 0;
    QPoint m_pressPosition;
    QRect m_startGeometry;
};
