// The timeline's tab in the capture window; see capture_tab.h.

#include "timeline/capture_tab.h"

#include "timeline/timeline_tab.h"
#include "viewer/capture_view.h"
#include "viewer/capture_window.h"

namespace wl::timeline {

void AddTimelineTab(wl::viewer::CCaptureWindow& window) {
    // The tab belongs to the window's tabs, which delete it with the window.
    auto* tab = new CTimelineTab(window.Journal());
    window.AddTab(tab, "Timeline");
    // A click moves the rows behind the tab to its time, so that they are there when the
    // user turns to them; Enter, a double click or the context menu turns to them.
    tab->SetOnTimeChosen([&window](Micros t, bool show) {
        if (show) {
            window.ScrollToTime(t);
            return;
        }
        window.Refresh();
        window.View().ScrollToTime(t);
    });
    window.SetRowSelectedHandler([tab](std::int64_t t) { tab->ShowTime(t); });
}

}  // namespace wl::timeline
