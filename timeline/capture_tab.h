// The timeline as a tab of the capture window, linked to its rows both ways: a click on
// the timeline (or Enter) brings the capture's rows at that time into view, and a row
// selected there puts the timeline's cursor at the row's time.
//
// No Qt in this header, so that the start-up, which wires the rooms beside the dialog
// together, sees none. User-interface thread only.
#pragma once

namespace wl::viewer {
class CCaptureWindow;
}

namespace wl::timeline {

// Adds the "Timeline" tab to window, over the window's journal.
void AddTimelineTab(wl::viewer::CCaptureWindow& window);

}  // namespace wl::timeline
