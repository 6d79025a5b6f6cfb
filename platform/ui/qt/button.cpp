// What every kind of button shares; see button.h.
#include "platform/ui/qt/button.h"

#include "platform/ui/qt/accessible.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionFocusRect>

#include <cstdlib>
#include <vector>

namespace wl::ui {

namespace {

// The position is relative to the widget, rounded to whole pixels and packed with x in the low
// word and y in the high word; DefaultProc unpacks it with GET_X_LPARAM and GET_Y_LPARAM.
LPARAM PointParam(const QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    return MAKELPARAM(p.x(), p.y());
}

// The cast is unchecked: it holds because ButtonClass::CreateWidget is what ties a ButtonWidget to
// its window, so w.cls must be a ButtonClass.
const ButtonClass& ClassOf(const WindowImpl& w) { return static_cast<const ButtonClass&>(*w.cls); }

// The owner-drawn buttons beside w (w among them) that take input now.
std::vector<WindowImpl*> OwnerDrawnGroup(const WindowImpl& w) {
    std::vector<WindowImpl*> group;
    if (!w.parent) return group;
    for (WindowImpl* sibling : w.parent->children) {
        QWidget* widget = sibling->widget.data();
        // isHidden, unlike isVisible, is false for a button whose parent is merely not shown yet,
        // so such a button still counts.
        if (sibling->cls == w.cls && widget && widget->isEnabled() && !widget->isHidden()) group.push_back(sibling);
    }
    return group;
}

// The nearest button of w's group in the direction of the arrow key, or null: the one
// whose centre lies that way, nearest along the arrow, then nearest across it.
WindowImpl* NeighbourOf(const WindowImpl& w, int key) {
    struct SArrow {
        int key, dx, dy;
    };
    static constexpr SArrow kArrows[] = {
        {Qt::Key_Left, -1, 0}, {Qt::Key_Right, 1, 0}, {Qt::Key_Up, 0, -1}, {Qt::Key_Down, 0, 1}};
    const SArrow* arrow = nullptr;
    for (const SArrow& a : kArrows)
        if (a.key == key) arrow = &a;
    if (!arrow || !w.widget) return nullptr;
    QPoint from = w.widget->geometry().center();
    WindowImpl* best = nullptr;
    long bestAlong = 0, bestAcross = 0;
    for (WindowImpl* other : OwnerDrawnGroup(w)) {
        if (other == &w) continue;
        QPoint d = other->widget->geometry().center() - from;
        // The arrow is a unit vector: along is the distance in its direction, across the distance
        // to either side. For the right arrow and an offset of (30, -4), along is 30 and across is
        // 4; for the left arrow along is -30 and the button is passed over.
        long along = static_cast<long>(d.x()) * arrow->dx + static_cast<long>(d.y()) * arrow->dy;
        long across = std::labs(static_cast<long>(d.x()) * arrow->dy + static_cast<long>(d.y()) * arrow->dx);
        if (along <= 0) continue;
        // Across only breaks ties: a button 20 along and 200 across beats one 30 along and 0
        // across. On a full tie the earlier child of the parent stays.
        if (!best || along < bestAlong || (along == bestAlong && across < bestAcross)) {
            best = other;
            bestAlong = along;
            bestAcross = across;
        }
    }
    return best;
}

// An owner-drawn button's keys: true when the key was its.
bool OwnerDrawnKey(WindowImpl& w, QWidget* widget, QKeyEvent* e) {
    // Arrow keys on the numeric keypad carry KeypadModifier; without the mask they would fail the
    // test for no modifiers below.
    Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (e->key() == Qt::Key_Space && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        // A repeat is consumed without a press, so holding Space down presses the button once.
        if (!e->isAutoRepeat()) PressAsThePen(widget, mods == Qt::ShiftModifier);
        return true;
    }
    if (mods != Qt::NoModifier) return false;
    WindowImpl* next = NeighbourOf(w, e->key());
    if (!next) return e->key() == Qt::Key_Left || e->key() == Qt::Key_Right || e->key() == Qt::Key_Up ||
                      e->key() == Qt::Key_Down;  // at the edge: the focus stays
    // setFocus works whatever the focus policy, which is NoFocus for the buttons that are not the
    // Tab stop; the neighbour's focusInEvent then makes it the stop.
    next->widget->setFocus(Qt::TabFocusReason);
    return true;
}

// The pen becomes the button's messages; Space presses it as the pen does.
class ButtonWidget final : public QWidget, public ImplLink {
public:
    explicit ButtonWidget(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!impl) return;
        ++impl->paints;
        QPainter p(this);
        ClassOf(*impl).Paint(*impl, *this, p);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (impl && e->button() == Qt::LeftButton) impl->Send(WM_LBUTTONDOWN, MK_LBUTTON, PointParam(e));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // Qt sends the second press of a quick pair as a double click in place of a press.
        // DefaultProc treats both alike, so two fast taps make two clicks.
        if (impl && e->button() == Qt::LeftButton) impl->Send(WM_LBUTTONDBLCLK, MK_LBUTTON, PointParam(e));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (impl && e->button() == Qt::LeftButton) impl->Send(WM_LBUTTONUP, 0, PointParam(e));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (impl) impl->Send(WM_MOUSEMOVE, (e->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0, PointParam(e));
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (impl && ClassOf(*impl).DrawnByOwner() && isEnabled() && OwnerDrawnKey(*impl, this, e)) return;
        if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && impl && !ClassOf(*impl).DrawnByOwner()) {
            // Sets what WM_LBUTTONDOWN would set, without sending it; the release of Space then
            // finds tracking on and ends the press as a lift.
            impl->tracking = true;
            impl->inside = true;
            update();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        // Key repeat also produces release events; they are skipped here, or a held Space would
        // click before it is let go. The centre lies inside the widget, so the lift counts as a
        // click.
        if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && impl && impl->tracking) {
            QPoint centre = rect().center();
            impl->Send(WM_LBUTTONUP, 0, MAKELPARAM(centre.x(), centre.y()));
            return;
        }
        QWidget::keyReleaseEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        if (impl && ClassOf(*impl).DrawnByOwner()) TakeOwnerDrawnTabStop(*impl);
        update();
        QWidget::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        update();
        QWidget::focusOutEvent(e);
    }
};

}  // namespace

void PressAsThePen(QWidget* widget, bool hold) {
    // The lift is queued before the press, since a pen-down handler may follow the pen in
    // a loop of its own.
    QPointF centre = QRectF(widget->rect()).center();
    QPointF global = widget->mapToGlobal(centre);
    auto* up = new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                               Qt::NoModifier);
    // For a tap, a handler that runs its own event loop during the press finds the lift already
    // waiting. For a hold, the lift is posted only once the press has returned, so such a loop
    // sees the pen stay down.
    if (!hold) QCoreApplication::postEvent(widget, up);
    QMouseEvent down(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The press handler may destroy the widget. postEvent takes ownership of the lift, but a hold
    // whose widget is gone has nowhere to post it and must delete it itself.
    QPointer<QWidget> guard(widget);
    QCoreApplication::sendEvent(widget, &down);
    if (hold && guard) {
        QCoreApplication::postEvent(widget, up);
    } else if (hold) {
        delete up;
    }
    // Delivers the lift before returning, so the caller sees the whole press done. It also
    // delivers whatever else is posted to this thread's objects, so other handlers may run here.
    QCoreApplication::sendPostedEvents();
}

void TakeOwnerDrawnTabStop(WindowImpl& w) {
    if (!w.parent) return;
    // The loop clears w too, so its policy must be set afterwards. TabFocus leaves out click
    // focus, which keeps the pen from moving the focus.
    for (WindowImpl* sibling : w.parent->children)
        if (sibling->cls == w.cls && sibling->widget) sibling->widget->setFocusPolicy(Qt::NoFocus);
    if (w.widget) w.widget->setFocusPolicy(Qt::TabFocus);
}

QWidget* ButtonClass::CreateWidget(WindowImpl& w, QWidget* host) const {
    auto* widget = new ButtonWidget(host);
    widget->impl = &w;
    w.link = widget;
    return widget;
}

// A press is held in two flags: tracking runs from pen down to lift, and inside tells whether the
// pen is over the button at the moment. A message not listed sets handled to false, leaving it to
// the caller.
LRESULT ButtonClass::DefaultProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) const {
    *handled = true;
    QWidget* widget = w.widget.data();
    bool ownerDraw = DrawnByOwner();
    auto redraw = [&] {
        if (widget && !ownerDraw) widget->update();
        AnnounceState(w);
    };
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            w.tracking = true;
            w.inside = true;
            if (widget && !ownerDraw && widget->focusPolicy() != Qt::NoFocus) widget->setFocus(Qt::MouseFocusReason);
            redraw();
            return 0;
        case WM_MOUSEMOVE: {
            if (!w.tracking || !widget) return 0;
            // Coordinates are signed, since a drag can leave by the left or top edge. In a widget
            // 80 wide, x from 0 to 79 is inside, while -1 and 80 are outside.
            bool in = widget->rect().contains(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            if (in != w.inside) {
                w.inside = in;
                redraw();
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            if (!w.tracking) return 0;
            bool in = widget && widget->rect().contains(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            // The flags are cleared and the check flipped before the parent is notified, so a
            // click handler that asks for the state gets the new check and a button no longer
            // pressed.
            w.tracking = false;
            w.inside = false;
            if (in && (w.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) w.checked = !w.checked;
            redraw();
            if (in) w.NotifyParent(BN_CLICKED);
            return 0;
        }
        case BM_GETCHECK: return w.checked ? BST_CHECKED : BST_UNCHECKED;
        case BM_SETCHECK:
            if (TakesCheck()) {
                // Any value other than BST_CHECKED clears the check.
                w.checked = wParam == static_cast<WPARAM>(BST_CHECKED);
                redraw();
            }
            return 0;
        case BM_GETSTATE: {
            LRESULT state = w.checked ? BST_CHECKED : BST_UNCHECKED;
            // Pushed by the program or by the pen; a pen dragged off the button no longer counts,
            // though tracking is still on.
            if (w.pushed || (w.tracking && w.inside)) state |= BST_PUSHED;
            if (widget && widget->hasFocus()) state |= BST_FOCUS;
            return state;
        }
        case BM_SETSTATE:
            w.pushed = wParam != 0;
            redraw();
            return 0;
        default: *handled = false; return 0;
    }
}

QFont ButtonClass::LabelFont(const WindowImpl& w) const {
    if (!w.widget) return {};
    return FittingFont(w.widget->font(), DisplayText(w.text), LabelRoom(*w.widget));
}

bool ButtonClass::LabelFits(const WindowImpl& w) const {
    if (!w.widget) return false;
    const QWidget& widget = *w.widget;
    QString label = DisplayText(w.text);
    int room = LabelRoom(widget);
    QFont font = FittingFont(widget.font(), label, room);
    // Measured again because the fitted font may still be too wide for a long label.
    return QFontMetrics(font).horizontalAdvance(label) <= room && QFontMetrics(font).height() <= widget.height();
}

void DrawButtonLabel(const WindowImpl& w, QWidget& widget, QPainter& p, const QRect& r, const QColor& colour) {
    QString label = DisplayText(w.text);
    // Two pixels off each side match the default LabelRoom: with r the whole of a widget 80 wide,
    // both give 76, so LabelFont and this drawing choose the same font.
    QRect textRect = r.adjusted(2, 1, -2, -1);
    p.setFont(FittingFont(widget.font(), label, textRect.width()));
    p.setPen(colour);
    p.drawText(textRect, Qt::AlignCenter, label);
    if (widget.hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(&widget);
        focus.rect = r.adjusted(2, 2, -2, -2);
        widget.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, &widget);
    }
}

}  // namespace wl::ui
