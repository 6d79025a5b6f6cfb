// Private to the framework: keeps a window's repaints to one a display frame.
//
// Principles of operation: Qt repaints a window at the first turn of its event loop after
// anything in it changed. A line in a flood changes the lamps, their counters and the list
// thousands of times a second, far more often than any screen shows a picture, and each
// repaint lays the changed texts out again and hands the window's changed pixels to the
// display server. The pacer lets a repaint through at once when the window's last one is
// a display frame old or more (a line after a quiet spell is painted the moment it is
// there); any other is held until that frame is over, and the window is then repainted
// once with everything that changed meanwhile, new rows included: a change is painted in
// the first frame after it comes. Nothing is painted while nothing changed. User-interface
// thread only.
#pragma once

#include "platform/ui/frame.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace wl::ui {

class FramePacer {
public:
    explicit FramePacer(QWidget* window);
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;
    // From the window's event(): true when the event is a repaint request that is held
    // for the end of the frame (the caller then takes it as handled).
    bool Hold(QEvent* event);

private:
    QWidget* m_pWindow;
    QTimer m_timer;
    QElapsedTimer m_sinceLast;  // since the last repaint let through
    bool m_bReleasing = false;  // the request the timer posted is on its way
};

// The frame of the screen a window shows on (DisplayFrameMs for that screen).
double FrameMsOf(const QWidget* window);

// While one lives, repaints asked for are made at once: a caller that repaints now (the
// framework's UpdateWindow, the tests' paint flush) finds the window painted on return.
class ImmediatePaint {
public:
    ImmediatePaint();
    ~ImmediatePaint();
    ImmediatePaint(const ImmediatePaint&) = delete;
    ImmediatePaint& operator=(const ImmediatePaint&) = delete;
};

}  // namespace wl::ui
