// The push button ("xmit"): a raised face, dark and sunken while pushed or pressed.
#include "platform/ui/qt/button.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace wl::ui {

namespace {

class PushButton final : public ButtonClass {
public:
    const char* Name() const override { return "pushbutton"; }

    void Paint(const WindowImpl& w, QWidget& widget, QPainter& p) const override {
        // pushed alone keeps the button down. tracking counts only together with inside, so the
        // face rises again as soon as either of them ends.
        bool down = w.pushed || (w.tracking && w.inside);
        QRect r = widget.rect();
        QColor textColour;
        if (down) {
            p.fillRect(r, QColor(0x2B, 0x2B, 0x2B));
            p.setPen(QColor(0x10, 0x10, 0x10));
            // A one pixel pen draws the right and bottom edges just outside the given size, hence
            // one less each way to stay within the widget.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            textColour = Qt::white;
        } else {
            QStyleOptionButton opt;
            opt.initFrom(&widget);
            opt.rect = r;
            opt.state |= QStyle::State_Raised;
            // initFrom copies the widget's focus state; cleared here, it keeps the style from
            // giving the face a focused look.
            opt.state &= ~QStyle::State_HasFocus;
            widget.style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &p, &widget);
            textColour = widget.isEnabled() ? widget.palette().color(QPalette::ButtonText) : QColor(0x50, 0x50, 0x50);
        }
        DrawButtonLabel(w, widget, p, r, textColour);
    }
};

}  // namespace

const WindowClass& PushButtonClass() {
    static const PushButton instance;
    return instance;
}

}  // namespace wl::ui
