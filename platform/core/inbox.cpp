// The per-thread inbox that carries calls between threads; its contract is in kernel.h.
//
// Every inbox lives in one table keyed by thread id, under the kernel's one wait lock, so a
// sender, a poster and the thread that serves see the same state and the same condition.
// A call runs without the lock: it may itself send, post or wait.
#include "platform/core/kernel.h"

#include "platform/core/kobject.h"

#include <chrono>
#include <deque>
#include <memory>
#include <unordered_map>

namespace wl {
namespace {

struct SentCall {
    const std::function<void()>* call = nullptr;
    bool done = false;
    bool dropped = false;
};

struct InboxItem {
    std::shared_ptr<SentCall> sent;  // null for a posted call
    std::function<void()> posted;
};

struct Inbox {
    std::deque<InboxItem> items;  // under WaitLock()
    std::size_t sentWaiting = 0;
    std::function<void()> wake;
    bool alive = true;
};

// Under WaitLock().
std::unordered_map<DWORD, std::shared_ptr<Inbox>>& Inboxes() {
    static auto* inboxes = new std::unordered_map<DWORD, std::shared_ptr<Inbox>>;
    return *inboxes;
}

std::shared_ptr<Inbox> FindInbox(DWORD threadId) {
    auto& inboxes = Inboxes();
    auto it = inboxes.find(threadId);
    return it == inboxes.end() ? nullptr : it->second;
}

// Takes the first sent call (or, with anyKind, the first item) of the inbox. Under WaitLock().
bool TakeItem(Inbox& inbox, bool anyKind, InboxItem& out) {
    for (auto it = inbox.items.begin(); it != inbox.items.end(); ++it) {
        if (it->sent || anyKind) {
            if (it->sent) --inbox.sentWaiting;
            out = std::move(*it);
            inbox.items.erase(it);
            return true;
        }
    }
    return false;
}

void RunItem(InboxItem& item) {
    if (item.sent) {
        (*item.sent->call)();
        {
            std::lock_guard<std::mutex> guard(WaitLock());
            item.sent->done = true;
        }
        NotifyWaiters();
    } else if (item.posted) {
        item.posted();
    }
}

int Serve(bool anyKind) {
    std::shared_ptr<Inbox> inbox;
    int served = 0;
    for (;;) {
        InboxItem item;
        {
            std::lock_guard<std::mutex> guard(WaitLock());
            if (!inbox) inbox = FindInbox(GetCurrentThreadId());
            if (!inbox || !TakeItem(*inbox, anyKind, item)) return served;
        }
        RunItem(item);
        ++served;
    }
}

void Wake(const std::shared_ptr<Inbox>& inbox) {
    NotifyWaiters();
    if (inbox->wake) inbox->wake();
}

}  // namespace

bool WaitServingInbox(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                      bool forever, const std::function<bool()>& pred) {
    std::shared_ptr<Inbox> own = FindInbox(GetCurrentThreadId());
    for (;;) {
        if (pred()) return true;
        InboxItem item;
        if (own && own->sentWaiting > 0 && TakeItem(*own, false, item)) {
            lock.unlock();
            RunItem(item);
            lock.lock();
            continue;
        }
        if (forever) {
            WaitCondition().wait(lock);
        } else if (WaitCondition().wait_until(lock, deadline) == std::cv_status::timeout) {
            return pred();
        }
    }
}

void CreateInbox(std::function<void()> wake) {
    auto inbox = std::make_shared<Inbox>();
    inbox->wake = std::move(wake);
    std::lock_guard<std::mutex> guard(WaitLock());
    Inboxes()[GetCurrentThreadId()] = inbox;
}

void DestroyInbox() {
    std::shared_ptr<Inbox> inbox;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        auto& inboxes = Inboxes();
        auto it = inboxes.find(GetCurrentThreadId());
        if (it == inboxes.end()) return;
        inbox = it->second;
        inboxes.erase(it);
        inbox->alive = false;
        for (InboxItem& item : inbox->items)
            if (item.sent) item.sent->dropped = true;
        inbox->items.clear();
        inbox->sentWaiting = 0;
    }
    NotifyWaiters();
}

bool HasInbox(DWORD threadId) {
    std::lock_guard<std::mutex> guard(WaitLock());
    return FindInbox(threadId) != nullptr;
}

bool SendCallToThread(DWORD threadId, const std::function<void()>& call) {
    if (threadId == GetCurrentThreadId()) {
        call();
        return true;
    }
    ReleaseHeldWake();
    auto sent = std::make_shared<SentCall>();
    sent->call = &call;
    std::shared_ptr<Inbox> inbox;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        inbox = FindInbox(threadId);
        if (!inbox) return false;
        inbox->items.push_back(InboxItem{sent, {}});
        ++inbox->sentWaiting;
    }
    Wake(inbox);
    std::unique_lock<std::mutex> lock(WaitLock());
    WaitServingInbox(lock, {}, true, [&] { return sent->done || sent->dropped; });
    return sent->done;
}

bool PostCallToThread(DWORD threadId, std::function<void()> call) {
    std::shared_ptr<Inbox> inbox;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        inbox = FindInbox(threadId);
        if (inbox) inbox->items.push_back(InboxItem{nullptr, std::move(call)});
    }
    if (inbox) Wake(inbox);
    // After the post: the thread woken finds the call and the held work together, instead
    // of waking for the work, sleeping again and waking for the call.
    ReleaseHeldWake();
    return inbox != nullptr;
}

int ServeSentCalls() { return Serve(false); }

bool WaitInbox(DWORD milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(WaitLock());
    std::shared_ptr<Inbox> own = FindInbox(GetCurrentThreadId());
    if (!own) return false;
    return WaitCondition().wait_until(lock, deadline, [&] { return !own->items.empty(); });
}
int ServeInbox() { return Serve(true); }

}  // namespace wl
