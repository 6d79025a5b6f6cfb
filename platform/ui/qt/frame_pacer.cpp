// The frame pacer; its contract is in frame_pacer.h.
#include "platform/ui/qt/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace wl::ui {

namespace {
int g_nImmediate = 0;         // user-interface thread only: ImmediatePaint scopes open
bool g_bContentAsked = false;  // user-interface thread only: new content waits to be shown
}  // namespace

void PaintContentSoon() { g_bContentAsked = true; }

ImmediatePaint::ImmediatePaint() { ++g_nImmediate; }
ImmediatePaint::~ImmediatePaint() { --g_nImmediate; }

FramePacer::FramePacer(QWidget* window) : m_pWindow(window) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, window, [this] {
        // The requests held were taken as handled, so one is asked for anew; Qt then
        // repaints everything marked since.
        m_bReleasing = true;
        QCoreApplication::postEvent(m_pWindow, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
}

bool FramePacer::Hold(QEvent* event) {
    if (event->type() != QEvent::UpdateRequest) return false;
    if (g_nImmediate > 0 || g_bContentAsked || m_bReleasing) {
        g_bContentAsked = false;
        m_bReleasing = false;
        m_timer.stop();
        m_sinceLast.start();
        return false;
    }
    // Lamps, counters and the like: at the end of the frame, and never at once, so that the
    // text that follows them (a line's bytes come a moment after its lamps) is not kept
    // waiting behind their paint.
    if (!m_timer.isActive()) {
        qint64 left = m_sinceLast.isValid() ? kFrameMs - m_sinceLast.elapsed() : 0;
        m_timer.start(static_cast<int>(std::max<qint64>(kHeldAtLeastMs, left)));
    }
    return true;
}

}  // namespace wl::ui
