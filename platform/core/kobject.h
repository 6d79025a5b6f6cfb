// Private to the platform: kernel objects behind handles, and the one wait state.
//
// Every object that a handle can name derives from KernelObject. Waitable objects keep
// their state under WaitLock() and call NotifyWaiters() after each change that may
// satisfy a wait; all waits of the process share that one lock and condition, which is
// plenty for the two or three threads of this program.
#pragma once

#include "platform/core/wintypes.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace wl {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called under WaitLock().
    virtual bool IsSignalled() const { return false; }
    virtual void OnWaitSatisfied() {}
    virtual bool IsWaitable() const { return false; }
    // Called once, when the last handle to the object is closed.
    virtual void OnLastHandleClosed() {}
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

std::mutex& WaitLock();
std::condition_variable& WaitCondition();
void NotifyWaiters();

// Waits under lock (WaitLock()) until pred holds, running meanwhile every call sent to the
// calling thread's inbox (inbox.cpp), so that the thread waited for can finish a call it is
// blocked in. Returns false when the deadline passes first; forever ignores the deadline.
bool WaitServingInbox(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                      bool forever, const std::function<bool()>& pred);

}  // namespace wl
