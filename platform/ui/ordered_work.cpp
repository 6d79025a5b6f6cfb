// The ordered work queue; its contract is in ordered_work.h.
#include "platform/ui/ordered_work.h"

#include "platform/core/kernel.h"
#include "platform/ui/qt/window_impl.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace wl::ui {

namespace {

struct SWorkQueue {
    std::mutex lock;
    // Held for the in-order part of a hand-in (the log's file append), taken before lock
    // is let go: those parts keep the queue's order, while the drain, which needs only
    // lock, is not kept waiting by a write to a file.
    std::mutex orderLock;
    std::deque<std::function<void()>> items;  // under lock
    bool wakeSent = false;                    // under lock: the event loop will drain
    std::atomic<bool> waiting{false};         // items is not empty: a cheap look for every message
    bool running = false;                     // user-interface thread only
};

SWorkQueue& Queue() {
    // Never destroyed: a late thread may still hand in work at exit.
    static auto* queue = new SWorkQueue;
    return *queue;
}

// Runs every piece queued, here: there is no user-interface thread left to run them, and
// its windows are gone with it.
void RunHere(SWorkQueue& q) {
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.items.empty()) {
                q.waiting = false;
                return;
            }
            item = std::move(q.items.front());
            q.items.pop_front();
        }
        item();
    }
}

// A thread other than the user-interface thread: waits while the queue is full.
void WaitForRoom(SWorkQueue& q) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.items.size() < kOrderedWorkBound) return;
        }
        if (!CallOnUiThread([] { RunQueuedUiWork(); })) return;
    }
}

}  // namespace

void QueueUiWork(std::function<void()> work, const std::function<void()>& inOrder) {
    DWORD ui = Ui().uiThreadId.load(std::memory_order_acquire);
    SWorkQueue& q = Queue();
    bool onUi = ui != 0 && ui == GetCurrentThreadId();
    if (ui != 0 && !onUi) WaitForRoom(q);
    bool post = false;
    // A port's monitor holds its wake until the event is handled (kernel.h); the queue
    // then does not count itself woken, so another thread's work still wakes the loop.
    bool hold = ui != 0 && !onUi && HoldsWakes();
    std::unique_lock<std::mutex> order(q.orderLock, std::defer_lock);
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.items.push_back(std::move(work));
        q.waiting = true;
        if (inOrder) order.lock();
        post = ui != 0 && !onUi && !q.wakeSent;
        if (post && !hold) q.wakeSent = true;
    }
    // The event loop drains the queue at its next turn; no call is left in the inbox for
    // it, so the inbox holds only what was posted there. It is woken before the in-order
    // part runs, which it need not wait for.
    if (post && hold) {
        HoldWake(&WakeUiThread);
    } else if (post) {
        WakeUiThread();
    }
    if (inOrder) {
        inOrder();
        order.unlock();
    }
    if (onUi) {
        RunQueuedUiWork();
    } else if (ui == 0) {
        RunHere(q);
    }
}

void RunQueuedUiWork() {
    SWorkQueue& q = Queue();
    if (!q.waiting.load() || q.running || !IsUiThread()) return;
    q.running = true;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        // From here on, work handed in wakes the event loop afresh.
        q.wakeSent = false;
    }
    // What is queued is taken in one go, and run in order outside the lock; work queued
    // meanwhile is the next batch. A thread that waits for room may go on as soon as a
    // batch is taken: memory then holds at most two queues' worth.
    std::deque<std::function<void()>> batch;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.items.empty()) {
                q.waiting = false;
                break;
            }
            batch.swap(q.items);
        }
        for (std::function<void()>& item : batch) item();
        batch.clear();
    }
    q.running = false;
}

void ServeAheadOfQueuedWork(HWND window, UINT message) {
    if (WindowImpl* impl = FindImpl(window)) impl->aheadOfQueue.push_back(message);
}

}  // namespace wl::ui
