// What assistive technology reads of the capture window: the window is a window, and the
// view a list whose items are the lines on screen, each named by the text a screen
// reader says for it (its time, its direction and its bytes), placed where it is painted,
// selectable and focusable, its action selecting its row; a line of a hidden tab is not
// showing.
// The interfaces are made when first asked for and read the view at every question, so
// they hold nothing that can go stale. Window's thread only.
#pragma once

namespace wl::viewer {

// Installs the factory that gives every CCaptureWindow and CCaptureView its interface
// (before either is made); once per program,
// any further call does nothing.
void InstallCaptureViewAccessibility();

}  // namespace wl::viewer
