#include "platform/ui/gesture.h"

#include "platform/ui/qt/window_impl.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// Watches the pen on one widget until the verdict, keeping the events it saw.
class PenFollower final : public QObject {
public:
    PenFollower(QPoint start, int dragDistance) : m_start(start), m_dragDistance(dragDistance) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
                Keep(event);
                Decide(false);
                return true;
            case QEvent::MouseMove: {
                Keep(event);
                QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
                if ((p - m_start).manhattanLength() > m_dragDistance) Decide(false);
                return true;
            }
            default: return false;
        }
    }

    void Decide(bool held) {
        if (m_decided) return;
        m_decided = true;
        m_held = held;
        m_loop.quit();
    }

    bool m_decided = false;
    bool m_held = false;
    QEventLoop m_loop;
    std::vector<std::unique_ptr<QEvent>> m_seen;

private:
    void Keep(QEvent* event) { m_seen.emplace_back(event->clone()); }

    QPoint m_start;
    int m_dragDistance;
};

}  // namespace

DWORD RecognizeTapAndHold(CWnd* pWnd, CPoint point, DWORD) {
    if (pWnd == nullptr || !wl::ui::IsUiThread()) return 0;
    wl::ui::WindowImpl* impl = wl::ui::FindImpl(pWnd->GetSafeHwnd());
    if (!impl || !impl->widget) return 0;
    QPointer<QWidget> widget = impl->widget;

    const QStyleHints* hints = QGuiApplication::styleHints();
    PenFollower follower(QPoint(point.x, point.y), hints->startDragDistance());
    widget->installEventFilter(&follower);
    QTimer hold;
    hold.setSingleShot(true);
    QObject::connect(&hold, &QTimer::timeout, &follower, [&follower] { follower.Decide(true); });
    hold.start(hints->mousePressAndHoldInterval());
    // The event loop keeps serving timers, paints and calls of other threads meanwhile.
    if (!follower.m_decided) follower.m_loop.exec();
    hold.stop();
    if (widget) {
        widget->removeEventFilter(&follower);
        // Handed back after the verdict, so that the caller's base pen-down processing
        // runs before the pen-up it may have seen.
        for (auto& event : follower.m_seen) QCoreApplication::postEvent(widget.data(), event.release());
    }
    return follower.m_held ? 1 : 0;
}
