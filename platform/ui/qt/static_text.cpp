// Static text (the indicators' counters): a plain label, aligned as its style says,
// control characters shown as their pictures, kept within its box.
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace wl::ui {

namespace {

// A count in at most four characters: "12k", "1.2M", "-21G"; the text unchanged when it is
// no whole number.
QString ShortCount(const QString& text) {
    bool ok = false;
    qlonglong value = text.toLongLong(&ok);
    if (!ok || text.size() <= 4) return text;
    const bool negative = value < 0;
    unsigned long long n = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    static constexpr char kUnits[] = {'k', 'M', 'G', 'T', 'P', 'E'};
    unsigned long long scale = 1000;
    int unit = 0;
    while (unit + 1 < static_cast<int>(sizeof kUnits) && n / scale >= 1000) {
        scale *= 1000;
        ++unit;
    }
    unsigned long long whole = n / scale;
    QString shown = QString::number(whole);
    // One decimal where it fits (cut, never rounded up past the count).
    if (whole < 10 && !negative) shown += QLatin1Char('.') + QString::number((n % scale) * 10 / scale);
    return (negative ? QStringLiteral("-") : QString()) + shown + QLatin1Char(kUnits[unit]);
}

// A label that keeps what it shows within its box: the text in the widget's font, else in
// a smaller one (down to 70%), else a count shortened, else the text cut at its end;
// whenever it shows less than the text, the text in full is its tool tip.
class StaticWidget final : public QLabel, public ImplLink {
public:
    explicit StaticWidget(QWidget* parent) : QLabel(parent) {}

    void SetFullText(const QString& text) {
        m_full = text;
        Refit();
    }
    bool Fits() const { return Fits(m_font, text()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(m_font);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(contentsRect(), static_cast<int>(alignment()), text());
    }
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        Refit();
    }
    void changeEvent(QEvent* e) override {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange) Refit();
    }

private:
    bool Fits(const QFont& font, const QString& text) const {
        QFontMetrics metrics(font);
        return metrics.horizontalAdvance(text) <= contentsRect().width() && metrics.height() <= contentsRect().height();
    }
    void Refit() {
        QFont base = font();
        int px = base.pixelSize() > 0 ? base.pixelSize() : QFontInfo(base).pixelSize();
        int least = std::max(6, px * 7 / 10);
        QString shown = m_full;
        QFont chosen = base;
        bool fitted = false;
        for (const QString& candidate : {m_full, ShortCount(m_full)}) {
            for (int size = px; size >= least && !fitted; --size) {
                chosen.setPixelSize(size);
                if (Fits(chosen, candidate)) {
                    shown = candidate;
                    fitted = true;
                }
            }
            if (fitted) break;
        }
        if (!fitted) {
            chosen.setPixelSize(least);
            shown = QFontMetrics(chosen).elidedText(ShortCount(m_full), Qt::ElideRight, contentsRect().width());
        }
        m_font = chosen;
        if (shown != text()) QLabel::setText(shown);
        setToolTip(shown == m_full ? QString() : m_full);
        update();
    }

    QString m_full;
    QFont m_font;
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
        widget->SetFullText(DisplayText(w.text));
        return widget;
    }

    void ShowText(WindowImpl& w) const override {
        if (auto* label = static_cast<StaticWidget*>(w.widget.data())) label->SetFullText(DisplayText(w.text));
    }

    bool LabelFits(const WindowImpl& w) const override {
        auto* label = static_cast<StaticWidget*>(w.widget.data());
        return label && label->Fits();
    }
};

}  // namespace

const WindowClass& StaticTextClass() {
    static const StaticText instance;
    return instance;
}

}  // namespace wl::ui
