// Times as the timeline writes them, and the steps of its time axis.
//
// Standard C++ only. A time is written exact to the microsecond ("12.345678 s"); an axis
// label only as exact as its step needs ("12.5 s", "340 ms", "7 us").
#pragma once

#include "timeline/line_model.h"

#include <string>

namespace wl::timeline {

// t in seconds with six decimals; negative times keep their sign.
std::string MicrosText(Micros t);
// An interval in the unit that suits it, exact to the microsecond: "1.000000 s",
// "12.345 ms", "7 us".
std::string IntervalText(Micros span);
// The axis step: the smallest of 1, 2 and 5 times a power of ten microseconds that is at
// least minimum.
Micros AxisStep(double minimum);
// An axis label at t for ticks step apart, on an axis whose largest time is largest.
std::string AxisLabel(Micros t, Micros step, Micros largest);
// Where an axis label of width textWidth starts for a tick at tickX: just right of the
// tick where it ends before right, else just left of it, so that no label is cut at the
// view's edge.
int AxisLabelLeft(int tickX, int textWidth, int right);

}  // namespace wl::timeline
