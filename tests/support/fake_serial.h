// A scriptable serial driver for tests: it records every call in order and plays the
// events, data and failures a test gives it. Thread-safe: the monitor thread waits in it
// while the test thread scripts it.
#pragma once

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "support/bound.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wltest {

class FakeSerialDevice : public wl::IDevice {
public:
    struct Event {
        DWORD mask = 0;
        DWORD failure = ERROR_SUCCESS;  // the wait fails with this code instead
    };

    // Scripting, from the test thread.
    void PushEvent(DWORD mask);
    void PushWaitFailure(DWORD code);
    void AddReceived(const std::vector<std::uint8_t>& bytes);
    void SetModemStatus(DWORD status);

    // Failures to play: ERROR_SUCCESS means the call works.
    DWORD failRead = ERROR_SUCCESS, failWrite = ERROR_SUCCESS, failGetState = ERROR_SUCCESS,
          failSetState = ERROR_SUCCESS, failSetMask = ERROR_SUCCESS, failModem = ERROR_SUCCESS,
          failEscape = ERROR_SUCCESS, failIoControl = ERROR_SUCCESS;
    // When set, answers each SetState that failSetState lets through: a code other than
    // ERROR_SUCCESS refuses that state; with keepRefusedState the refused state is kept
    // all the same, as a driver does that took part of it before failing.
    std::function<DWORD(const DCB&)> refuseState;
    bool keepRefusedState = false;
    // At most this many bytes per write (partial writes); 0 accepts nothing.
    DWORD writeLimit = 0xFFFFFFFFu;
    // The bytes all writes together take, less each write's; then writes take nothing
    // (a port whose flow control holds it back). 0xFFFFFFFF for no end.
    DWORD writeBudget = 0xFFFFFFFFu;
    // Bytes a Read returns at most, to make reads come in pieces.
    DWORD readLimit = 0xFFFFFFFFu;

    // Runs f under the device's lock, to change the failure fields while a thread uses it.
    void With(const std::function<void()>& f) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        f();
        m_changed.notify_all();
    }

    // Reconnect: with canReturn, AwaitReturn waits until Return hands it the device that
    // is back (or a cancel); without it, the device cannot come back.
    bool canReturn = false;
    void Return(std::shared_ptr<wl::IDevice> back);
    bool AwaitingReturn() const;

    // Observation, from any thread (under the device's lock).
    std::vector<std::string> Calls() const;
    std::vector<std::uint8_t> Written() const;
    DCB LastState() const;
    std::size_t ReceivedLeft() const;
    int WaitsEntered() const;
    bool Closed() const;
    // Waits until pred() holds (called under the lock) or the bound passes.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = kBound);

    // IDevice.
    DWORD Read(void* buffer, DWORD length, DWORD* got) override;
    DWORD Write(const void* buffer, DWORD length, DWORD* put) override;
    DWORD IoControl(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                    DWORD* returned) override;
    DWORD GetState(DCB* dcb) override;
    DWORD SetState(const DCB& dcb) override;
    DWORD SetMask(DWORD mask) override;
    DWORD WaitEvent(DWORD* mask) override;
    DWORD WakeWait() override;
    DWORD GetModemStatus(DWORD* status) override;
    DWORD Escape(DWORD func) override;
    void Close() override;
    DWORD AwaitReturn(std::shared_ptr<wl::IDevice>* back) override;
    void CancelReturn() override;

private:
    void Record(std::string call);

    // Recursive, so that a WaitUntil predicate may use the observers above.
    mutable std::recursive_mutex m_lock;
    std::condition_variable_any m_changed;
    std::deque<Event> m_events;
    std::deque<std::uint8_t> m_received;
    std::vector<std::uint8_t> m_written;
    std::vector<std::string> m_calls;
    DCB m_state{};
    DWORD m_mask = 0;
    DWORD m_modem = 0;
    unsigned m_maskGeneration = 0;
    unsigned m_wakes = 0;
    int m_waitsEntered = 0;
    std::shared_ptr<wl::IDevice> m_back;
    bool m_returnCancelled = false;
    bool m_awaiting = false;
    std::atomic<bool> m_closed{false};  // read without the lock, so the driver never takes it
};

// A driver that hands out one FakeSerialDevice at a time, as an exclusive port does.
class FakeSerialDriver : public wl::IDriver {
public:
    FakeSerialDriver();
    DWORD Open(DWORD access, DWORD share, std::shared_ptr<wl::IDevice>* device) override;
    // The device of the current (or last) open; a fresh one for every open.
    std::shared_ptr<FakeSerialDevice> Device() const;
    // A fresh device of this driver, to hand to Return as the one that is back; from then
    // on Device() is that one.
    std::shared_ptr<FakeSerialDevice> NextDevice();
    int opens = 0;
    DWORD failOpen = ERROR_SUCCESS;

private:
    mutable std::recursive_mutex m_lock;
    std::shared_ptr<FakeSerialDevice> m_next;
    std::shared_ptr<FakeSerialDevice> m_current;
};

}  // namespace wltest
