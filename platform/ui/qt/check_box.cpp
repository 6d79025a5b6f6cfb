// The check box: the style's box and the label beside it (left of it with BS_LEFTTEXT),
// the label in a narrower face where the box is short.
#include "platform/ui/qt/button.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace wl::ui {

namespace {

// The box grows with the text (its side the font's cap height and a little), so that at
// every zoom the two keep their proportion; it never leaves the control.
int BoxSide(const QWidget& widget) {
    int side = QFontMetrics(widget.font()).ascent() + 1;
    return std::max(1, std::min(side, widget.height() - 2));
}

class CheckBox final : public ButtonClass {
public:
    const char* Name() const override { return "checkbox"; }
    bool TakesCheck() const override { return true; }

    void Paint(const WindowImpl& w, QWidget& widget, QPainter& p) const override {
        int box = BoxSide(widget);
        bool leftText = (w.style & BS_LEFTTEXT) != 0;
        QRect boxRect(leftText ? widget.width() - box - 1 : 1, (widget.height() - box) / 2, box, box);
        QStyleOptionButton opt;
        opt.initFrom(&widget);
        opt.rect = boxRect;
        opt.state &= ~QStyle::State_HasFocus;
        opt.state |= w.checked ? QStyle::State_On : QStyle::State_Off;
        if (w.tracking && w.inside) opt.state |= QStyle::State_Sunken;
        widget.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, &widget);

        QRect textRect = leftText ? QRect(0, 0, boxRect.left() - 3, widget.height())
                                  : QRect(boxRect.right() + 4, 0, widget.width() - boxRect.right() - 4, widget.height());
        QString label = DisplayText(w.text);
        p.setFont(FittingFont(widget.font(), label, textRect.width()));
        p.setPen(widget.palette().color(widget.isEnabled() ? QPalette::Active : QPalette::Disabled,
                                        QPalette::WindowText));
        int align = static_cast<int>((leftText ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        p.drawText(textRect, align, label);
        if (widget.hasFocus()) {
            QRect used = p.boundingRect(textRect, align, label).adjusted(-1, 0, 1, 0) & widget.rect();
            QStyleOptionFocusRect focus;
            focus.initFrom(&widget);
            focus.rect = used;
            widget.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, &widget);
        }
    }

protected:
    int LabelRoom(const QWidget& widget) const override { return widget.width() - BoxSide(widget) - 5; }
};

}  // namespace

const WindowClass& CheckBoxClass() {
    static const CheckBox instance;
    return instance;
}

}  // namespace wl::ui
