// The push-like check box, which the console uses as a status lamp: on (pushed, or
// ticked) it is lit, a saturated green face with a dark rim; off it is a flat grey face.
// A disabled button's pushed look is faint in most styles, and a lamp is always disabled
// (it takes no taps), so it never borrows the style's button face.
#include "platform/ui/qt/button.h"

#include <QPainter>

namespace wl::ui {

namespace {

const QColor kLampOn(0x22, 0xC5, 0x3A);
const QColor kLampOnRim(0x0B, 0x5A, 0x17);
const QColor kLampOnText(0x00, 0x00, 0x00);
const QColor kLampOff(0xD9, 0xD9, 0xD9);
const QColor kLampOffRim(0x9A, 0x9A, 0x9A);
const QColor kLampOffText(0x50, 0x50, 0x50);

class Lamp final : public ButtonClass {
public:
    const char* Name() const override { return "pushlike"; }
    bool TakesCheck() const override { return true; }

    void Paint(const WindowImpl& w, QWidget& widget, QPainter& p) const override {
        bool lit = w.pushed || w.checked || (w.tracking && w.inside);
        QRect r = widget.rect();
        p.fillRect(r, lit ? kLampOn : kLampOff);
        p.setPen(lit ? kLampOnRim : kLampOffRim);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        DrawButtonLabel(w, widget, p, r, lit ? kLampOnText : kLampOffText);
    }
};

}  // namespace

const WindowClass& LampClass() {
    static const Lamp instance;
    return instance;
}

}  // namespace wl::ui
