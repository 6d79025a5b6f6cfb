// Private to the host serial driver: one open host serial port.
//
// One HostSerialDevice per open handle. It owns three descriptors: the port, an eventfd
// that tells a pending event wait to look at the device's state again (SetMask, Close,
// a Read that rearms the receive event, a Write that starts the drain watch), and, on a
// UART with interrupt counters, an eventfd that the line watcher thread signals when a
// modem line changes. Everything the device knows lives under m_lock, and every call on
// the port is made under it, except the poll() of the event wait, made with the lock
// released, and the line watcher's TIOCMIWAIT. The port is non-blocking, so no call
// holds the lock for longer than a system call. Close waits until the event wait has
// left poll() and stops the watcher before it closes a descriptor.
//
// Every call on the port goes through the PortSystem the device was opened with. The
// device's calls are in hostserial.cpp, its event wait in hostserial_wait.cpp.
#pragma once

#include "platform/host/hostserial_internal.h"
#include "platform/host/port_system.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wl::hostserial {

// What the event wait keeps of the receive stream when it reads the port itself, to see
// breaks and errors while nobody reads.
inline constexpr std::size_t kRxHeld = 4096;
inline constexpr std::size_t kChunk = 512;

// Whether a failed ioctl means the driver simply has no such function.
inline bool NoSuchFunction(int err) { return err == ENOTTY || err == EINVAL; }

class HostSerialDevice final : public IDevice {
public:
    explicit HostSerialDevice(std::shared_ptr<PortSystem> system) : m_system(std::move(system)) {}
    ~HostSerialDevice() override { Close(); }

    DWORD Open(const std::string& path);

    DWORD Read(void* buffer, DWORD length, DWORD* got) override;
    DWORD Write(const void* buffer, DWORD length, DWORD* put) override;
    DWORD IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) override;
    DWORD GetState(DCB* dcb) override;
    DWORD SetState(const DCB& dcb) override;
    DWORD SetMask(DWORD mask) override;
    DWORD WaitEvent(DWORD* mask) override;
    DWORD WakeWait() override;
    DWORD GetModemStatus(DWORD* status) override;
    DWORD Escape(DWORD func) override;
    void Close() override;

    std::uint64_t Polls() const { return m_polls.load(); }

private:
    DWORD StartWatcher();
    DWORD WaitLocked(std::unique_lock<std::mutex>& lock, std::uint64_t generation, DWORD* mask);
    DWORD CollectEvents(DWORD* events);
    bool WantInput() const;
    DWORD Pull(bool* gotBytes);
    std::size_t TakeHeld(BYTE* out, std::size_t length);
    void AppendHeld(const BYTE* data, std::size_t length);
    // Reads up to want bytes off the port and parses them into data (room for want + 1).
    SysResult ReadMarked(BYTE* data, std::size_t want, std::size_t* raw, std::size_t* parsed, DWORD* events);
    void NoteParsedEvents(DWORD events);
    bool HungUpNow() const;
    DWORD HangUpCode() const;
    DWORD ApplyLines(const DCB& wanted, const DCB& current);
    int DrainWaitMs(int queued) const;
    void WakeWaiter();
    DWORD ReadCounters(LineCounters* out) const;

    std::shared_ptr<PortSystem> m_system;
    int m_fd = -1;
    int m_wakeFd = -1;
    int m_lineFd = -1;
    std::unique_ptr<LineWatcher> m_watcher;

    std::mutex m_lock;
    std::condition_variable m_idle;  // the event wait has returned
    // Under m_lock from here on.
    bool m_closing = false;
    bool m_hasCounters = false;
    bool m_hasLines = false;
    DWORD m_mask = 0;
    std::uint64_t m_generation = 0;  // counts SetMask calls: a pending wait ends on a change
    unsigned m_wakes = 0;            // WakeWait calls not yet answered by a wait
    int m_waiters = 0;
    bool m_waitPollsInput = false;  // what the pending wait's poll() is watching
    bool m_waitTimed = false;
    LineCounters m_seen;
    MarkParser m_parser;
    std::vector<BYTE> m_held;  // parsed bytes the wait took off the port, oldest first
    std::size_t m_heldStart = 0;
    DWORD m_pending = 0;  // armed break and error events found in the stream
    bool m_rxReported = false;
    bool m_txPending = false;
    int m_queued = 0;  // the output queue when the wait last looked
    DWORD m_hangUp = ERROR_SUCCESS;
    DWORD m_baud = 9600;

    std::atomic<std::uint64_t> m_polls{0};
};

}  // namespace wl::hostserial
