// The frame pacer; its contract is in frame_pacer.h.
#include "platform/ui/qt/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace wl::ui {

namespace {
int g_nImmediate = 0;  // user-interface thread only: ImmediatePaint scopes open

double FrameMsOfScreen(const QScreen* screen) {
    double hz = screen ? screen->refreshRate() : 0;
    // A rate no screen has is a platform that does not know it.
    if (!(hz >= 20 && hz <= 1000)) hz = kDefaultRefreshHz;
    return 1000.0 / hz;
}
}  // namespace

double DisplayFrameMs() { return FrameMsOfScreen(QGuiApplication::primaryScreen()); }

double FrameMsOf(const QWidget* window) {
    return FrameMsOfScreen(window && window->screen() ? window->screen() : QGuiApplication::primaryScreen());
}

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
    double frameMs = FrameMsOf(m_pWindow);
    double sinceMs = m_sinceLast.isValid() ? static_cast<double>(m_sinceLast.nsecsElapsed()) / 1e6 : frameMs;
    if (g_nImmediate > 0 || m_bReleasing || sinceMs >= frameMs) {
        m_bReleasing = false;
        m_timer.stop();
        m_sinceLast.start();
        return false;
    }
    // Within the frame of the last repaint: at its end, with whatever else changes until then.
    if (!m_timer.isActive()) m_timer.start(static_cast<int>(std::ceil(frameMs - sinceMs)));
    return true;
}

}  // namespace wl::ui
