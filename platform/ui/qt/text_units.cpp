// Text between the framework and Qt, the dialog font and its base units; the
// declarations are in window_impl.h and window_class.h.
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include "platform/core/text.h"

#include <QFontMetrics>
#include <QHash>

#include <algorithm>

namespace wl::ui {

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }
std::wstring FromQString(const QString& text) { return text.toStdWString(); }
std::wstring WideOf(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

QString DisplayText(const std::wstring& text) { return ToQString(WithControlPictures(text)); }

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    long long product = static_cast<long long>(number) * numerator;
    long long half = denominator / 2;
    // Rounds half away from zero, as the board's dialog manager does.
    long long q = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(q);
}

QFont DialogFont(const DLGTEMPLATE_TABLE& tmpl) {
    QFont font;
    std::wstring name = tmpl.fontName ? tmpl.fontName : L"";
    // The board's "System" font has no namesake here; a plain sans face of the same size
    // keeps the template's proportions.
    if (name.empty() || name == L"System") {
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    } else {
        font.setFamilies({ToQString(name), QStringLiteral("DejaVu Sans")});
    }
    // Points at the board's 96 dots per inch, so that 1:1 is the board's size on every
    // desktop; a desktop's own scale factor then scales the whole window evenly.
    int points = tmpl.pointSize > 0 ? tmpl.pointSize : 8;
    font.setPixelSize(std::max(1, MulDiv(points, 96, 72)));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

SIZE BaseUnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return SIZE{(width + 26) / 52, metrics.height()};
}

namespace {

QFont FitFont(const QFont& base, const QString& text, int width) {
    if (QFontMetrics(base).horizontalAdvance(text) <= width) return base;
    // First the same face a pixel or two smaller (to 80%): a label that misses its box by
    // a rounding of the zoom keeps the face of its neighbours. Only then a condensed face.
    int start = base.pixelSize() > 0 ? base.pixelSize() : 11;
    QFont same = base;
    for (int size = start - 1; size >= std::max(7, start * 8 / 10); --size) {
        same.setPixelSize(size);
        if (QFontMetrics(same).horizontalAdvance(text) <= width) return same;
    }
    QFont font = base;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Sans Serif")});
    font.setStretch(QFont::Condensed);
    int size = base.pixelSize() > 0 ? base.pixelSize() : 11;
    for (; size > 7; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(text) <= width) break;
    }
    return font;
}

}  // namespace

QFont FittingFont(const QFont& base, const QString& text, int width) {
    // Measuring lays the text out, and the lamps and boxes repaint with the same few labels
    // all the time: each answer is kept. The labels are the dialog's own, so the memo stays
    // small; it is emptied should it ever grow. User-interface thread only.
    static QHash<QString, QFont> memo;
    QString key = base.key() + QLatin1Char('\n') + QString::number(width) + QLatin1Char('\n') + text;
    auto found = memo.constFind(key);
    if (found != memo.constEnd()) return *found;
    if (memo.size() >= 1024) memo.clear();
    return *memo.insert(key, FitFont(base, text, width));
}

}  // namespace wl::ui
