// The adapters' page of the line window: the ports view, and the line window's reconnect
// box tied to the user's remembered choice. Its header carries no Qt, so start-up sees
// none. User-interface thread.
#pragma once

namespace wl::lineset {
class CLineWindow;
}

namespace wl::adapters {

// Adds the "Ports" page over the host's adapters, announced by udev's monitor, and ties
// the window's "Reconnect after a replug" box to the remembered choice (shown as it is,
// remembered at each change, a profile's loaded choice included).
void AddAdaptersPage(wl::lineset::CLineWindow& window);

}  // namespace wl::adapters
