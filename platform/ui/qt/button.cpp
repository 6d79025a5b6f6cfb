// What every kind of button shares; see button.h.
#include "platform/ui/qt/button.h"

#include "platform/ui/qt/accessible.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace wl::ui {

namespace {

LPARAM PointParam(const QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    return MAKELPARAM(p.x(), p.y());
}

const ButtonClass& ClassOf(const WindowImpl& w) { return static_cast<const ButtonClass&>(*w.cls); }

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
        if (impl && e->button() == Qt::LeftButton) impl->Send(WM_LBUTTONDBLCLK, MK_LBUTTON, PointParam(e));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (impl && e->button() == Qt::LeftButton) impl->Send(WM_LBUTTONUP, 0, PointParam(e));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (impl) impl->Send(WM_MOUSEMOVE, (e->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0, PointParam(e));
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && impl && !ClassOf(*impl).DrawnByOwner()) {
            impl->tracking = true;
            impl->inside = true;
            update();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && impl && impl->tracking) {
            QPoint centre = rect().center();
            impl->Send(WM_LBUTTONUP, 0, MAKELPARAM(centre.x(), centre.y()));
            return;
        }
        QWidget::keyReleaseEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        update();
        QWidget::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        update();
        QWidget::focusOutEvent(e);
    }
};

}  // namespace

QWidget* ButtonClass::CreateWidget(WindowImpl& w, QWidget* host) const {
    auto* widget = new ButtonWidget(host);
    widget->impl = &w;
    w.link = widget;
    return widget;
}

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
                w.checked = wParam == static_cast<WPARAM>(BST_CHECKED);
                redraw();
            }
            return 0;
        case BM_GETSTATE: {
            LRESULT state = w.checked ? BST_CHECKED : BST_UNCHECKED;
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

bool ButtonClass::LabelFits(const WindowImpl& w) const {
    if (!w.widget) return false;
    const QWidget& widget = *w.widget;
    QString label = DisplayText(w.text);
    int room = LabelRoom(widget);
    QFont font = FittingFont(widget.font(), label, room);
    return QFontMetrics(font).horizontalAdvance(label) <= room && QFontMetrics(font).height() <= widget.height();
}

void DrawButtonLabel(const WindowImpl& w, QWidget& widget, QPainter& p, const QRect& r, const QColor& colour) {
    QString label = DisplayText(w.text);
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
