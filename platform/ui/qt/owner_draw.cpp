// The owner-drawn button (the register bit cells): its picture is asked of its parent
// with WM_DRAWITEM over a device context on the widget's painter, which hands the
// request back to the control's object.
#include "platform/ui/qt/button.h"

#include "platform/ui/gdi.h"

#include <QPainter>
#include <QPalette>
#include <QPen>

namespace wl::ui {

namespace {

class OwnerDraw final : public ButtonClass {
public:
    const char* Name() const override { return "ownerdraw"; }
    bool DrawnByOwner() const override { return true; }
    bool LabelFits(const WindowImpl&) const override { return true; }

    void Paint(const WindowImpl& w, QWidget& widget, QPainter& p) const override {
        CDC dc(&p);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = w.id;
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = (widget.isEnabled() ? 0 : ODS_DISABLED) | (w.tracking && w.inside ? ODS_SELECTED : 0);
        item.hwndItem = w.hwnd;
        item.hDC = dc.GetSafeHdc();
        item.rcItem = RECT{0, 0, widget.width(), widget.height()};
        if (w.parent) w.parent->Send(WM_DRAWITEM, w.id, reinterpret_cast<LPARAM>(&item));
        // The keyboard's place, over whatever the owner drew: the highlight's colour
        // round the edge, white inside it, so it shows on a filled cell and an empty one.
        if (widget.hasFocus()) {
            QRect edge = widget.rect().adjusted(0, 0, -1, -1);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(widget.palette().color(QPalette::Highlight), 1));
            p.drawRect(edge);
            if (edge.width() > 2 && edge.height() > 2) {
                p.setPen(QPen(Qt::white, 1));
                p.drawRect(edge.adjusted(1, 1, -1, -1));
            }
        }
    }

    // The first owner-drawn button of a parent is the group's stop of the Tab chain.
    void Created(WindowImpl& w) const override {
        if (!w.parent || !w.widget) return;
        for (WindowImpl* sibling : w.parent->children)
            if (sibling != &w && sibling->cls == &OwnerDrawClass() && sibling->widget &&
                sibling->widget->focusPolicy() != Qt::NoFocus)
                return;
        if (w.widget->isEnabled()) w.widget->setFocusPolicy(Qt::TabFocus);
    }
};

}  // namespace

const WindowClass& OwnerDrawClass() {
    static const OwnerDraw instance;
    return instance;
}

}  // namespace wl::ui
