// Test support: a stand-in for the dialog as the link's owner. It records every call in
// order. With carry set, each call is carried to the user-interface thread (the thread
// that built it) and waits there, as the dialog's control operations do; its window
// drains the receive ring on each data-arrived message, as the dialog does.
#pragma once

#include "link/link_owner.h"
#include "link/serial_link.h"
#include "platform/core/window.h"
#include "support/bound.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wltest {

class OwnerStandIn : public ILinkOwner, public IMessageTarget {
public:
    OwnerStandIn();
    ~OwnerStandIn();

    void SetBrkIndicator(bool on) override { Note("Brk " + std::to_string(on)); }
    void SetCtsIndicator(bool on) override { Note("Cts " + std::to_string(on)); }
    void SetDsrIndicator(bool on) override { Note("Dsr " + std::to_string(on)); }
    void SetRingIndicator(bool on) override { Note("Ring " + std::to_string(on)); }
    void SetRlsdIndicator(bool on) override { Note("Rlsd " + std::to_string(on)); }
    void ToggleRcvIndicator() override { Note("Rcv"); }
    void ToggleXmtIndicator() override { Note("Xmt"); }
    void OnRxOverflow() override { Note("RxOverflow"); }
    void OnTxOverflow() override { Note("TxOverflow"); }
    void OnLineWaiting(bool waiting) override { Note("Waiting " + std::to_string(waiting)); }
    void OnSettingsChanged() override { Note("SettingsChanged"); }
    HWND GetSafeHwnd() const override { return m_hwnd; }
    LRESULT OnWindowMessage(UINT message, WPARAM, LPARAM) override;

    std::vector<std::string> Calls() const;
    void ClearCalls();
    std::size_t CountOf(const std::string& call) const;
    std::string Received() const;

    // Serves the inbox of the user-interface thread until pred holds or the bound passes.
    bool ServeUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = kBound);

    std::atomic<bool> carry{false};
    CSerialLink* drainLink = nullptr;  // drained on each data-arrived message when set

private:
    void Note(const std::string& call);

    DWORD m_uiThread;
    HWND m_hwnd;
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::string m_received;
};

}  // namespace wltest
