// The frame pacer; its contract is in frame_pacer.h.
#include "platform/ui/qt/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <vector>

namespace wl::ui {

namespace {
int g_nImmediate = 0;  // user-interface thread only: ImmediatePaint scopes open

// User-interface thread only: the paced windows, a few at most.
std::vector<FramePacer*>& Pacers() {
    static std::vector<FramePacer*> pacers;
    return pacers;
}
}  // namespace

void PaintContentSoon(QWidget* widget) {
    QWidget* window = widget ? widget->window() : nullptr;
    for (FramePacer* pacer : Pacers())
        if (pacer->m_pWindow == window) pacer->m_bContentAsked = true;
}

ImmediatePaint::ImmediatePaint() { ++g_nImmediate; }
ImmediatePaint::~ImmediatePaint() { --g_nImmediate; }

FramePacer::~FramePacer() { std::erase(Pacers(), this); }

FramePacer::FramePacer(QWidget* window) : m_pWindow(window) {
    Pacers().push_back(this);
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
    if (g_nImmediate > 0 || m_bContentAsked || m_bReleasing) {
        m_bContentAsked = false;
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
