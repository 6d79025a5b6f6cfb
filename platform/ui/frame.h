// How often a window of the framework is repainted at most, however often it changes.
#pragma once

namespace wl::ui {

// A frame short enough for the fastest screens (240 Hz): changes that come faster than
// one a frame (lamps and counters in a flood) are painted together at the end of the
// frame. New rows where a list shows them are painted at once.
inline constexpr int kFrameMs = 4;

}  // namespace wl::ui
