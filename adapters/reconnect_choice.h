// The user's reconnect choice (reconnect after a replug), remembered between runs in Qt's
// settings for "wrenline" (key "reconnect"), and put in force for every link through
// g_bLinkReconnect. Off until the user turns it on. User-interface thread; no Qt in the
// header, so start-up can call it.
#pragma once

namespace wl::adapters {

// Reads the remembered choice and puts it in force; called once at start.
void LoadReconnectChoice();
// Puts the choice in force and remembers it.
void SetReconnectChoice(bool on);
bool ReconnectChoice();

}  // namespace wl::adapters
