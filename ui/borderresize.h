#pragma once

#include <QObject>

class QWidget;

// Resize borders for a frameless window where the system does not hit-test them for us (all but
// Windows, whose hit-test messages the window answers itself): over the border band the cursor
// shows the resize direction, and a left press there hands the resize to the window system.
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
};
