// The tap-and-hold recogniser.
//
// Principles of operation: called on the user-interface thread from a pen-down handler,
// it follows the pen that went down at point in pWnd and returns only when it has a
// verdict: the pen lifted (a tap) or moved more than the platform's drag distance (no
// gesture) give 0, the platform's press-and-hold interval passing with the pen held in
// place gives nonzero. While it waits the event loop keeps running, so timers, paints
// and calls sent by other threads are served. The pen events it saw are handed to the
// window again afterwards, in order, so the handler's base processing runs before them.
#pragma once

#include "platform/ui/wnd.h"

inline constexpr DWORD GN_CONTEXTMENU = 1000;

DWORD RecognizeTapAndHold(CWnd* pWnd, CPoint point, DWORD dwFlags);
