/*
 * Plays a serial port in memory: a test queues events, received bytes and failure codes, and the
 * code using the port takes them out through the device calls. The device's state is guarded by
 * one recursive lock, and one condition variable serves the blocked WaitEvent, AwaitReturn and
 * WaitUntil alike, each checking its own condition when woken. The driver keeps the next device
 * ready before it is opened, so a test can script it through Device() first; Open then makes it
 * the current one.
 */
#include "support/fake_serial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace wltest {

namespace {
// Lower case without prefix or leading zeros: 0x1B becomes "1b". A DWORD needs at most eight
// digits, so the buffer has room.
std::string Hex(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
    return buf;
}
}  // namespace

// Takes no lock and wakes nobody: the caller already holds m_lock.
void FakeSerialDevice::Record(std::string call) { m_calls.push_back(std::move(call)); }

void FakeSerialDevice::PushEvent(DWORD mask) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.push_back(Event{mask, ERROR_SUCCESS});
    m_changed.notify_all();
}

// The failure joins the same queue as the events, so waits deliver what was pushed earlier first.
void FakeSerialDevice::PushWaitFailure(DWORD code) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.push_back(Event{0, code});
    m_changed.notify_all();
}

void FakeSerialDevice::AddReceived(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_received.insert(m_received.end(), bytes.begin(), bytes.end());
    m_changed.notify_all();
}

void FakeSerialDevice::SetModemStatus(DWORD status) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_modem = status;
}

std::vector<std::string> FakeSerialDevice::Calls() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_calls;
}

std::vector<std::uint8_t> FakeSerialDevice::Written() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_written;
}

DCB FakeSerialDevice::LastState() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_state;
}

std::size_t FakeSerialDevice::ReceivedLeft() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_received.size();
}

int FakeSerialDevice::WaitsEntered() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_waitsEntered;
}

bool FakeSerialDevice::Closed() const { return m_closed; }

// Call it without holding the lock already, since the wait releases only one level of a recursive
// lock. When the bound passes, pred is tried once more and its answer is returned.
bool FakeSerialDevice::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    return m_changed.wait_for(lock, bound, pred);
}

DWORD FakeSerialDevice::Read(void* buffer, DWORD length, DWORD* got) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Record("Read " + std::to_string(length));
    // The call is recorded before the failure check, so failed reads show in Calls() too, and they
    // leave the received bytes in place.
    if (failRead != ERROR_SUCCESS) return failRead;
    // The smallest of the three wins: asked for 100 with a readLimit of 10 and 4 bytes received,
    // it gives 4. With nothing received it succeeds at once with 0 bytes and doesn't block.
    DWORD n = std::min<DWORD>({length, readLimit, static_cast<DWORD>(m_received.size())});
    std::copy_n(m_received.begin(), n, static_cast<std::uint8_t*>(buffer));
    m_received.erase(m_received.begin(), m_received.begin() + n);
    *got = n;
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

DWORD FakeSerialDevice::Write(const void* buffer, DWORD length, DWORD* put) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Record("Write " + std::to_string(length));
    if (failWrite != ERROR_SUCCESS) return failWrite;
    // With a writeLimit of 8 and a writeBudget of 10, three writes of 20 bytes take 8, 2 and 0,
    // and all three return ERROR_SUCCESS.
    DWORD n = std::min({length, writeLimit, writeBudget});
    if (writeBudget != 0xFFFFFFFFu) writeBudget -= n;
    auto* bytes = static_cast<const std::uint8_t*>(buffer);
    m_written.insert(m_written.end(), bytes, bytes + n);
    *put = n;
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

DWORD FakeSerialDevice::IoControl(DWORD code, const void* in, DWORD inLength, void*, DWORD outLength, DWORD*) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::string call = "IoControl " + Hex(code);
    // The input bytes go into the record one by one: code 0x10 with bytes 01 and FF and room for 4
    // out gives "IoControl 10 1 ff out 4". The output buffer and the returned count are left
    // untouched.
    for (DWORD i = 0; i < inLength; ++i) call += " " + Hex(static_cast<const std::uint8_t*>(in)[i]);
    call += " out " + std::to_string(outLength);
    Record(call);
    return failIoControl;
}

DWORD FakeSerialDevice::GetState(DCB* dcb) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Record("GetState");
    if (failGetState != ERROR_SUCCESS) return failGetState;
    *dcb = m_state;
    return ERROR_SUCCESS;
}

DWORD FakeSerialDevice::SetState(const DCB& dcb) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Record("SetState");
    if (failSetState != ERROR_SUCCESS) return failSetState;
    // Calling an empty std::function throws, so an unset refuseState is taken as accepting the
    // state.
    if (DWORD refused = refuseState ? refuseState(dcb) : ERROR_SUCCESS; refused != ERROR_SUCCESS) {
        if (keepRefusedState) m_state = dcb;
        return refused;
    }
    m_state = dcb;
    return ERROR_SUCCESS;
}

DWORD FakeSerialDevice::SetMask(DWORD mask) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Record("SetMask " + Hex(mask));
    if (failSetMask != ERROR_SUCCESS) return failSetMask;
    m_mask = mask;
    // Counts up even when the mask stays the same, so any successful SetMask ends a wait in
    // progress.
    ++m_maskGeneration;
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

DWORD FakeSerialDevice::WakeWait() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A count rather than a flag: a wake sent before the wait begins is kept, and two wakes can
    // end two waits.
    ++m_wakes;
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

DWORD FakeSerialDevice::WaitEvent(DWORD* mask) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    // Counted before the checks below, so a wait that fails at once is included in WaitsEntered().
    ++m_waitsEntered;
    m_changed.notify_all();
    if (m_closed) return ERROR_INVALID_HANDLE;
    if (m_mask == 0) return ERROR_INVALID_PARAMETER;
    // Only a SetMask made after this point differs from the remembered generation and ends the
    // wait.
    unsigned generation = m_maskGeneration;
    m_changed.wait(lock, [&] {
        return !m_events.empty() || m_maskGeneration != generation || m_wakes > 0 || m_closed;
    });
    // Closing comes first, so events and wakes still pending are not delivered.
    if (m_closed) return ERROR_INVALID_HANDLE;
    // A wake goes ahead of queued events, which stay for the next wait. If the mask changed as
    // well, the wake is not used up here and ends a later wait instead.
    if (m_wakes > 0 && m_maskGeneration == generation) {
        --m_wakes;
        Record("Wake");
        *mask = 0;
        return ERROR_SUCCESS;
    }
    if (m_events.empty()) {
        *mask = 0;  // woken by SetMask
        return ERROR_SUCCESS;
    }
    // The event leaves the queue even if the mask hides it. A scripted failure is returned
    // whatever the mask is; otherwise event bits 0x5 under mask 0x1 report 0x1, and bits wholly
    // outside the mask report 0 with success.
    Event event = m_events.front();
    m_events.pop_front();
    if (event.failure != ERROR_SUCCESS) return event.failure;
    *mask = event.mask & m_mask;
    return ERROR_SUCCESS;
}

DWORD FakeSerialDevice::GetModemStatus(DWORD* status) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (failModem != ERROR_SUCCESS) return failModem;
    *status = m_modem;
    return ERROR_SUCCESS;
}

DWORD FakeSerialDevice::Escape(DWORD func) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Record("Escape " + std::to_string(func));
    return failEscape;
}

// Ends a blocked WaitEvent, but a blocked AwaitReturn ends only through Return or CancelReturn.
void FakeSerialDevice::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Record("Close");
    m_closed = true;
    m_changed.notify_all();
}

DWORD FakeSerialDevice::AwaitReturn(std::shared_ptr<wl::IDevice>* back) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    Record("AwaitReturn");
    if (!canReturn) return ERROR_NOT_SUPPORTED;
    m_awaiting = true;
    m_changed.notify_all();
    // A device handed over before this call ends the wait at once. A cancel wins over a returned
    // device and is not reset, so later calls are aborted as well.
    m_changed.wait(lock, [&] { return m_back || m_returnCancelled; });
    m_awaiting = false;
    if (m_returnCancelled) return ERROR_OPERATION_ABORTED;
    *back = std::move(m_back);
    return ERROR_SUCCESS;
}

void FakeSerialDevice::CancelReturn() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_returnCancelled = true;
    m_changed.notify_all();
}

void FakeSerialDevice::Return(std::shared_ptr<wl::IDevice> back) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_back = std::move(back);
    m_changed.notify_all();
}

bool FakeSerialDevice::AwaitingReturn() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_awaiting;
}

// Becomes current without counting as an open and without using up m_next. Until it is closed,
// Open answers ERROR_SHARING_VIOLATION.
std::shared_ptr<FakeSerialDevice> FakeSerialDriver::NextDevice() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_current = std::make_shared<FakeSerialDevice>();
    return m_current;
}

FakeSerialDriver::FakeSerialDriver() : m_next(std::make_shared<FakeSerialDevice>()) {}

DWORD FakeSerialDriver::Open(DWORD, DWORD, std::shared_ptr<wl::IDevice>* device) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (failOpen != ERROR_SUCCESS) return failOpen;
    if (m_current && !m_current->Closed()) return ERROR_SHARING_VIOLATION;
    ++opens;
    // Reached only when the open succeeds, so a refused open leaves m_next and whatever was
    // scripted on it for the next try.
    m_current = m_next;
    m_next = std::make_shared<FakeSerialDevice>();
    *device = m_current;
    return ERROR_SUCCESS;
}

std::shared_ptr<FakeSerialDevice> FakeSerialDriver::Device() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Once the current device is closed this gives the one for the next open, so keep the earlier
    // pointer to inspect the closed device.
    return m_current && !m_current->Closed() ? m_current : m_next;
}

}  // namespace wltest
