// Window handles and window messages, the part of the window framework that the serial
// link and the log need without any window system: a window registers a message target,
// and messages to it are carried to the thread that registered it.
//
// A window belongs to the thread that registers it; only that thread unregisters it.
// PostMessageW queues the message on that thread's inbox; a message that arrives after
// the window has gone is dropped. SendMessageW runs the target on the owning thread and
// waits for its result.
#pragma once

#include "platform/core/wintypes.h"

class IMessageTarget {
public:
    virtual LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~IMessageTarget() = default;
};

namespace wl {
HWND RegisterWindow(IMessageTarget* target);
void UnregisterWindow(HWND hwnd);
}  // namespace wl

BOOL IsWindow(HWND hwnd);
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
