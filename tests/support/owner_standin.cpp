/*
 * Stands in as the link's owner: notes calls, gathers received bytes and serves the inbox while a
 * test waits. The constructing thread becomes m_uiThread, so construct it on the thread that will
 * call ServeUntil.
 */
#include "support/owner_standin.h"

#include "platform/core/kernel.h"

#include <algorithm>

namespace wltest {

OwnerStandIn::OwnerStandIn() : m_uiThread(GetCurrentThreadId()) {
    wl::CreateInbox();
    m_hwnd = wl::RegisterWindow(this);
}

OwnerStandIn::~OwnerStandIn() {
    wl::UnregisterWindow(m_hwnd);
    wl::DestroyInbox();
}

void OwnerStandIn::Note(const std::string& call) {
    auto record = [&] {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    };
    // With carry set, a call from another thread is handed to m_uiThread for recording; otherwise
    // the calling thread records it under the lock.
    if (carry && GetCurrentThreadId() != m_uiThread) {
        wl::SendCallToThread(m_uiThread, record);
    } else {
        record();
    }
}

LRESULT OwnerStandIn::OnWindowMessage(UINT message, WPARAM, LPARAM) {
    if (message != WM_DATA_ARRIVED) return 0;
    std::string bytes;
    if (drainLink) {
        CString text;
        // Drained before m_lock is taken: that mutex isn't recursive, so a Note from within the
        // drain would deadlock.
        drainLink->DrainReceived(text);
        // Keeps the low byte of each character, so U+00E9 becomes the byte E9.
        for (wchar_t c : text.Str()) bytes += static_cast<char>(c);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back("DataArrived");
    m_received += bytes;
    return 0;
}

std::vector<std::string> OwnerStandIn::Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

void OwnerStandIn::ClearCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
}

std::size_t OwnerStandIn::CountOf(const std::string& call) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<std::size_t>(std::count(m_calls.begin(), m_calls.end(), call));
}

std::string OwnerStandIn::Received() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

bool OwnerStandIn::ServeUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        wl::ServeInbox();
        // Tested before the deadline, so even a zero bound serves the inbox and tries pred once.
        if (pred()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Wakes at once when a call arrives; the short slice rechecks conditions that
        // other threads change without a call to this thread.
        wl::WaitInbox(5);
    }
}

}  // namespace wltest
