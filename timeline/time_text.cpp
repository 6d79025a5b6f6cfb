// Times as text; see time_text.h.

#include "timeline/time_text.h"

#include <cstdio>

namespace wl::timeline {

namespace {

// value in units of unit, with the digits below the unit in full (width of them).
std::string Fixed(Micros value, Micros unit, int width) {
    char text[48];
    int n = std::snprintf(text, sizeof text, "%lld.%0*lld", static_cast<long long>(value / unit), width,
                          static_cast<long long>(value % unit));
    return n > 0 ? std::string(text) : std::string();
}

}  // namespace

std::string MicrosText(Micros t) {
    std::string sign = t < 0 ? "-" : "";
    Micros magnitude = t < 0 ? -t : t;
    return sign + Fixed(magnitude, 1000000, 6) + " s";
}

std::string IntervalText(Micros span) {
    std::string sign = span < 0 ? "-" : "";
    Micros magnitude = span < 0 ? -span : span;
    if (magnitude >= 1000000) return sign + Fixed(magnitude, 1000000, 6) + " s";
    if (magnitude >= 1000) return sign + Fixed(magnitude, 1000, 3) + " ms";
    return sign + std::to_string(magnitude) + " us";
}

Micros AxisStep(double minimum) {
    Micros power = 1;
    for (;;) {
        for (Micros factor : {1, 2, 5}) {
            if (static_cast<double>(factor * power) >= minimum) return factor * power;
        }
        if (power > Micros(1) << 56) return power;
        power *= 10;
    }
}

std::string AxisLabel(Micros t, Micros step, Micros largest) {
    std::string sign = t < 0 ? "-" : "";
    Micros magnitude = t < 0 ? -t : t;
    // One unit along the whole axis, the one its largest time reads best in, with as
    // many decimals as the step has below it.
    Micros unit = largest >= 1000000 ? 1000000 : largest >= 1000 ? 1000 : 1;
    const char* name = unit == 1000000 ? "s" : unit == 1000 ? "ms" : "us";
    int decimals = 0;
    Micros digits = unit;
    for (Micros s = step; s < unit && decimals < 6; s *= 10) {
        ++decimals;
        digits /= 10;
    }
    std::string text = std::to_string(magnitude / unit);
    if (decimals > 0) {
        std::string fraction = std::to_string((magnitude % unit) / digits);
        text += '.' + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return sign + text + ' ' + name;
}

int AxisLabelLeft(int tickX, int textWidth, int right) {
    constexpr int kGap = 3;
    if (tickX + kGap + textWidth <= right) return tickX + kGap;
    return tickX - kGap - textWidth;
}

}  // namespace wl::timeline
