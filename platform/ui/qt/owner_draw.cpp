// The owner-drawn button (the register bit cells): its picture is asked of its parent
// with WM_DRAWITEM over a device context on the widget's painter, which hands the
// request back to the control's object.
#include "platform/ui/qt/button.h"

#include "platform/ui/gdi.h"

#include <QPainter>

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
    }
};

}  // namespace

const WindowClass& OwnerDrawClass() {
    static const OwnerDraw instance;
    return instance;
}

}  // namespace wl::ui
