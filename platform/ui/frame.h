// How often a window of the framework is repainted at most, however often it changes.
#pragma once

namespace wl::ui {

// The refresh rate taken where the screen does not say its own.
inline constexpr double kDefaultRefreshHz = 60.0;

// One frame of the screen the program shows on, in milliseconds: 1000 over its refresh
// rate, or over kDefaultRefreshHz where it reports none (or one no screen has). No screen
// shows a change sooner than its next frame, so a window is repainted at most once a
// frame: what changed meanwhile, new rows of a list included, is painted together in the
// first frame after it. User-interface thread, once the application runs.
double DisplayFrameMs();

}  // namespace wl::ui
