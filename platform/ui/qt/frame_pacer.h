// Private to the framework: keeps a window's repaints to one a frame.
//
// Principles of operation: Qt repaints a window at the first turn of its event loop after
// anything in it changed. A line in a flood changes the lamps, their counters and the list
// thousands of times a second, far more often than any screen shows a picture, and each
// repaint lays the changed texts out again. The pacer lets a repaint through at once when
// new content is to be shown (rows of a list where the list shows them: what the modem
// said is painted the moment it is there). Any other repaint is held until the frame
// since the last one is over, and at least a moment, and the window is then repainted
// once with everything that changed meanwhile. User-interface thread only.
#pragma once

#include "platform/ui/frame.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace wl::ui {

// The least a repaint of lamps and counters waits: the bytes of a line come a moment after
// its lamps, and go to the list and "\com.log" first.
inline constexpr int kHeldAtLeastMs = 1;

class FramePacer {
public:
    explicit FramePacer(QWidget* window);
    ~FramePacer();
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;
    // From the window's event(): true when the event is a repaint request that is held
    // for the end of the frame (the caller then takes it as handled).
    bool Hold(QEvent* event);

private:
    friend void PaintContentSoon(QWidget* widget);
    QWidget* m_pWindow;
    bool m_bContentAsked = false;  // new content waits to be shown
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    bool m_bReleasing = false;  // the request the timer posted is on its way
};

// New content is on screen to be shown in widget: the next repaint of its window is made
// at once.
void PaintContentSoon(QWidget* widget);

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
