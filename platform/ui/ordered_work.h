// Work for the user-interface thread that other threads hand in without waiting for it.
//
// Principles of operation: one queue for the process, drained on the user-interface
// thread in exactly the order the work was handed in, whichever thread handed it in. A
// thread other than the user-interface thread queues its work and goes on; the first
// piece queued since the last drain wakes the event loop, which drains the queue at its
// next turn (no call is left in the thread's inbox for that). The queue is bounded:
// a thread that finds it full waits until the user-interface thread has drained it, as a
// sent call waits, so a user-interface thread that waits for that thread (the link's
// close) serves the drain and the two never wait for each other. On the user-interface
// thread, queued work runs before anything new: handing in work there drains the queue
// and then runs the work at once, and every message a window of the framework receives
// there drains the queue first, so that the user-interface thread always finds its
// controls as the work handed in so far left them. A piece of work never waits for
// another thread; the queue's lock is never held while work runs.
#pragma once

#include "platform/core/wintypes.h"

#include <cstddef>
#include <functional>

namespace wl::ui {

// At most this many pieces wait in the queue before a thread that hands in more waits.
inline constexpr std::size_t kOrderedWorkBound = 4096;

// Hands work to the user-interface thread (see above). inOrder, when given, runs on the
// calling thread right after the work is queued and before this returns, in the same
// order, across threads, as the work itself (an order lock taken while the work is
// queued): the diagnostic log appends its file there. The drain is not held up by it.
// Without a user-interface thread, inOrder and then work run here.
void QueueUiWork(std::function<void()> work, const std::function<void()>& inOrder = {});

// On the user-interface thread: runs everything queued so far, in order. Anywhere else,
// and inside a piece of work that is running, it does nothing.
void RunQueuedUiWork();

// On the user-interface thread: window's message is served ahead of the work queued so
// far, instead of after it. For a handler that has work of its own to do first (the
// dialog writes received bytes to "\com.log" before it appends them to its list) and
// that looks at no control before it hands in work of its own, which runs the queue first.
void ServeAheadOfQueuedWork(HWND window, UINT message);

}  // namespace wl::ui
