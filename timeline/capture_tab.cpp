// The timeline's tab in the capture window; see capture_tab.h.

#include "timeline/capture_tab.h"

#include "timeline/timeline_tab.h"
#include "viewer/capture_window.h"

namespace wl::timeline {

void AddTimelineTab(viewer::CCaptureWindow& window) {
    // The tab belongs to the window's tabs, which delete it with the window.
    auto* tab = new CTimelineTab(window.Journal());
    window.AddTab(tab, "Timeline");
    tab->SetOnTimeChosen([&window](Micros t) { window.ScrollToTime(t); });
    window.SetRowSelectedHandler([tab](std::int64_t t) { tab->ShowTime(t); });
}

}  // namespace wl::timeline
