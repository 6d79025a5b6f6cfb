// Static text (the indicators' counters): a plain label, aligned as its style says,
// control characters shown as their pictures.
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QFontMetrics>
#include <QLabel>

namespace wl::ui {

namespace {

class StaticWidget final : public QLabel, public ImplLink {
public:
    explicit StaticWidget(QWidget* parent) : QLabel(parent) {}
};

Qt::Alignment AlignmentOf(DWORD style) {
    DWORD align = style & 0x3;
    Qt::Alignment horizontal = align == SS_RIGHT ? Qt::AlignRight : align == 1 ? Qt::AlignHCenter : Qt::AlignLeft;
    return horizontal | Qt::AlignTop;
}

class StaticText final : public WindowClass {
public:
    const char* Name() const override { return "static"; }

    QWidget* CreateWidget(WindowImpl& w, QWidget* host) const override {
        auto* widget = new StaticWidget(host);
        widget->impl = &w;
        w.link = widget;
        widget->setAlignment(AlignmentOf(w.style));
        widget->setTextFormat(Qt::PlainText);
        widget->setText(DisplayText(w.text));
        return widget;
    }

    void ShowText(WindowImpl& w) const override {
        if (auto* label = static_cast<StaticWidget*>(w.widget.data())) label->setText(DisplayText(w.text));
    }

    bool LabelFits(const WindowImpl& w) const override {
        if (!w.widget) return false;
        QFontMetrics metrics(w.widget->font());
        return metrics.horizontalAdvance(DisplayText(w.text)) <= w.widget->width() &&
               metrics.height() <= w.widget->height();
    }
};

}  // namespace

const WindowClass& StaticTextClass() {
    static const StaticText instance;
    return instance;
}

}  // namespace wl::ui
