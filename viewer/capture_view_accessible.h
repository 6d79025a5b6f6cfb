// What assistive technology reads of the capture view: the view is a list whose items
// are the lines on screen, each named by the text a screen reader says for it (its time,
// its direction and its bytes), selectable and focusable, its action selecting its row.
// The interfaces are made when first asked for and read the view at every question, so
// they hold nothing that can go stale. Window's thread only.
#pragma once

namespace viewer {

// Installs the factory that gives every CCaptureView its interface; once per program,
// any further call does nothing.
void InstallCaptureViewAccessibility();

}  // namespace viewer
