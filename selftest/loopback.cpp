// Documented in loopback.h.
#include "selftest/loopback.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/host/hostserial.h"
#include "platform/host/port_system.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

namespace wl::selftest {

namespace {

using Clock = std::chrono::steady_clock;

// The host's port is registered under this name for the length of one run, so the test reaches it
// through the same serial calls as any other device.
constexpr const wchar_t* kDeviceName = L"LOOP1:";
constexpr DWORD kEvents = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
// How long a line event may take: a CP210x is looked at every 20 ms, an FTDI reports
// within its latency timer; anything slower than this is as good as absent on a bench.
constexpr int kLineWaitMs = 500;
// One frame of ten bits at 9600 baud, the slowest speed tried, takes about 1.04 ms, so this is a
// break at any of them.
constexpr int kBreakHoldMs = 50;
constexpr DWORD kSpeeds[] = {9600, 38400, 115200};
constexpr std::size_t kPatternBytes = 256;

// An output with the codes that raise and drop it. CheckLines finds an output's wires by comparing
// its name with SWire's m_szOutput, so the two spellings have to agree.
struct SOutput {
    const char* m_szName;  // "RTS"
    DWORD m_dwSet;
    DWORD m_dwClear;
};

constexpr SOutput kOutputs[] = {{"RTS", SETRTS, CLRRTS}, {"DTR", SETDTR, CLRDTR}};

// An input a loopback plug wires to an output.
struct SWire {
    const char* m_szOutput;  // "RTS"
    const char* m_szInput;   // "CTS"
    DWORD m_dwEvent;         // its event; EV_RING is raised when RI goes off again
    const char* m_szEventName;
    DWORD m_dwStatus;  // its MS_*_ON bit
};

constexpr SWire kWires[] = {
    {"RTS", "CTS", EV_CTS, "EV_CTS", MS_CTS_ON},
    {"DTR", "DSR", EV_DSR, "EV_DSR", MS_DSR_ON},
    {"DTR", "DCD", EV_RLSD, "EV_RLSD", MS_RLSD_ON},
    {"DTR", "RI", EV_RING, "EV_RING", MS_RING_ON},
};

// One answered wait. The mask may hold several events at once; the status is the level of the
// inputs read just after the wait returned, which may be some time before a check looks at it.
struct SSeenEvent {
    Clock::time_point m_when;
    DWORD m_dwMask;
    DWORD m_dwStatus;
};

// The port's events, as a monitor thread waits for them, and the bytes received.
class CEventLog {
public:
    // The thread is started in the body, not in the initializer list: m_thread is declared before
    // the lock, the condition variable and the buffers, and the thread uses all of them. The log
    // does not own the port, which has to stay open until the destructor has joined the thread.
    explicit CEventLog(HANDLE port) : m_hPort(port) {
        m_thread = std::thread([this] { Run(); });
    }
    ~CEventLog() {
        {
            // The flag is set before the wake, so the wait that the wake ends finds it set and Run
            // returns instead of waiting again.
            std::lock_guard<std::mutex> guard(m_lock);
            m_bStop = true;
        }
        // Answers the pending wait, or the next one, at once.
        WakeCommEvent(m_hPort);
        m_thread.join();
    }
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // A position in the log. Events are only ever appended, so it stays valid. Take it before
    // driving a line, or a quick answer could land in front of it and be missed.
    std::size_t Mark() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events.size();
    }
    // The first event after mark that has bit, within ms; false when none came.
    bool WaitFor(std::size_t mark, DWORD bit, int ms, SSeenEvent* seen) {
        std::unique_lock<std::mutex> lock(m_lock);
        // Also copies the event it finds to the caller. It runs as part of the wait's condition,
        // so an event logged before the call counts without any waiting.
        auto found = [&] {
            for (std::size_t i = mark; i < m_events.size(); ++i) {
                if (m_events[i].m_dwMask & bit) {
                    *seen = m_events[i];
                    return true;
                }
            }
            return false;
        };
        // The wait also ends when the port is lost, so that a dead port does not cost the full
        // time; the second search then tells a real event from that end.
        return m_cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(ms), [&] { return found() || m_bEnded; }) &&
               found();
    }
    // Waits until want bytes have come since the last Take, within ms; returns them.
    std::string Take(std::size_t want, int ms, Clock::time_point* last) {
        // Hands over everything received, which may be more than was asked for, or less when the
        // time is up or the port is lost. Asking for 0 bytes returns at once and serves to empty
        // the buffer. The time given back is that of the last byte ever received, so it means
        // nothing when none has come.
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(ms),
                        [&] { return m_strReceived.size() >= want || m_bEnded; });
        std::string bytes;
        bytes.swap(m_strReceived);
        *last = m_lastByte;
        return bytes;
    }
    // Empty as long as the waits succeed; otherwise the text of the error that ended them.
    std::string Ended() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_strEnded;
    }

private:
    // The monitor thread: waits, takes the time, reads the levels and the bytes, then publishes it
    // all under the lock. The port calls stay outside the lock, so a check can read the log while
    // this thread waits on the port.
    void Run() {
        for (;;) {
            DWORD mask = 0;
            BOOL ok = WaitCommEvent(m_hPort, &mask, nullptr);
            // Read straight after the wait, before another call on this thread can replace the
            // error code.
            DWORD error = ok ? ERROR_SUCCESS : GetLastError();
            // Taken before the status and the data are read, so their cost is not counted in a
            // line's latency.
            Clock::time_point when = Clock::now();
            DWORD status = 0;
            if (ok && mask != 0) (void)GetCommModemStatus(m_hPort, &status);
            std::string bytes;
            if (ok && (mask & EV_RXCHAR)) ReadAll(&bytes);
            std::lock_guard<std::mutex> guard(m_lock);
            if (!ok) {
                m_bEnded = true;
                m_strEnded = ErrorText(error);
                m_cv.notify_all();
                return;
            }
            // A wait that succeeds with an empty mask, as a wake can give, brought no event and is
            // not logged.
            if (mask != 0) m_events.push_back(SSeenEvent{when, mask, status});
            if (!bytes.empty()) {
                m_strReceived += bytes;
                m_lastByte = Clock::now();
            }
            m_cv.notify_all();
            if (m_bStop) return;
        }
    }
    void ReadAll(std::string* bytes) {
        // One receive event can stand for many bytes, so it reads until a read fails or brings
        // nothing: 700 waiting bytes come as 512 and 188.
        for (;;) {
            char buffer[512];
            DWORD got = 0;
            if (!ReadFile(m_hPort, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
            bytes->append(buffer, got);
        }
    }
    static std::string ErrorText(DWORD code) {
        wchar_t* text = nullptr;
        // The call allocates the text itself and stores its address through the cast pointer; that
        // is why LocalFree follows. With no text for the code, the number stands in, as in "error
        // 5".
        DWORD n = FormatMessageW(0x1300, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::string result = n && text ? ToUtf8(text) : "error " + std::to_string(code);
        if (text) LocalFree(text);
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
        return result;
    }

    HANDLE m_hPort;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bStop = false;
    bool m_bEnded = false;
    std::string m_strEnded;
    std::vector<SSeenEvent> m_events;
    std::string m_strReceived;
    // When the latest bytes were added to the buffer, guarded by m_lock like the buffer itself.
    Clock::time_point m_lastByte;
};

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

DWORD ModemStatus(HANDLE port) {
    DWORD status = 0;
    (void)GetCommModemStatus(port, &status);
    return status;
}

// One input's answer to one edge of its output.
SLoopbackRow CheckEdge(HANDLE port, CEventLog& log, const SWire& wire, bool on, std::size_t mark, Clock::time_point t0,
                      DWORD before, bool* moved) {
    // The caller has already driven the output. This waits for the wire's event after mark, reads
    // the level and judges the two together: event and right level pass, event and wrong level
    // fail, a level that moved without its event fails, and a line that did not move is not wired.
    // For "RTS on -> CTS", EV_CTS after 3 ms with CTS on gives ok and 3.0 ms.
    SLoopbackRow row;
    row.m_strLine = std::string(wire.m_szOutput) + " " + OnOff(on) + " -> " + wire.m_szInput;
    // RI raises its event when the ring ends, so its rise is seen in the status only.
    bool eventExpected = wire.m_dwEvent != EV_RING || !on;
    std::string level = std::string(wire.m_szInput) + " " + OnOff(on);
    row.m_strExpected = eventExpected ? std::string(wire.m_szEventName) + ", " + level : level + " (event when it ends)";
    SSeenEvent seen{};
    bool arrived = eventExpected && log.WaitFor(mark, wire.m_dwEvent, kLineWaitMs, &seen);
    // The level stored with the event is preferred, as it belongs to that moment; only without an
    // event is the port asked now.
    DWORD status = arrived ? seen.m_dwStatus : ModemStatus(port);
    bool high = (status & wire.m_dwStatus) != 0;
    std::string seenLevel = std::string(wire.m_szInput) + " " + OnOff(high);
    // A line already at that level before the output moved does not follow it.
    bool stuck = ((before & wire.m_dwStatus) != 0) == on;
    *moved = high == on && !stuck;
    if (arrived) {
        row.m_dLatencyMs = MsBetween(t0, seen.m_when);
        row.m_strSeen = std::string(wire.m_szEventName) + ", " + seenLevel;
        row.m_verdict = high == on ? EVerdict::Pass : EVerdict::Fail;
        return row;
    }
    if (!eventExpected) {
        row.m_strSeen = stuck ? seenLevel + ", as before" : seenLevel;
        // Where no event is due, the level alone decides: RI has to be on now and to have been off
        // before DTR rose.
        row.m_verdict = *moved ? EVerdict::Pass : EVerdict::NotWired;
        return row;
    }
    if (stuck) {
        row.m_strSeen = seenLevel + ", as before";
        row.m_verdict = EVerdict::NotWired;
    } else if (high == on) {
        // The line moved, but the port never said so.
        row.m_strSeen = "no event, " + seenLevel;
        row.m_verdict = EVerdict::Fail;
    } else {
        row.m_strSeen = "nothing";
        row.m_verdict = EVerdict::NotWired;
    }
    return row;
}

void CheckLines(HANDLE port, CEventLog& log, SLoopbackReport* report) {
    // Both outputs down first, so that each check starts from a known level.
    (void)EscapeCommFunction(port, CLRRTS);
    (void)EscapeCommFunction(port, CLRDTR);
    // 100 ms for the inputs to settle and for the events of this first drop to reach the log,
    // ahead of the first mark.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLineWaitMs / 5));
    for (const SOutput& output : kOutputs) {
        // Which inputs followed this output's rise, by index in kWires; it has to outlive the
        // first pass of the loop below, because the falling pass reads it.
        bool wiredUp[std::size(kWires)] = {};
        for (bool on : {true, false}) {
            // Level, mark and time are all taken before the line moves: the level shows what was
            // already on, the mark lets no early event slip by, and the latency counts from the
            // drive itself.
            DWORD before = ModemStatus(port);
            std::size_t mark = log.Mark();
            Clock::time_point t0 = Clock::now();
            // A refused line gives one row for the edge instead of one for each of its wires, and
            // the other edge is still tried.
            if (!EscapeCommFunction(port, on ? output.m_dwSet : output.m_dwClear)) {
                report->m_rows.push_back(SLoopbackRow{std::string(output.m_szName) + " " + OnOff(on), "the line driven",
                                                     "the port has no such line", -1, EVerdict::NotWired});
                continue;
            }
            // All wires of an output share one mark and one start time. DTR's edge is looked up
            // for DSR, DCD and RI in turn, and waiting for one loses nothing of the others, since
            // the log keeps their events.
            for (std::size_t i = 0; i < std::size(kWires); ++i) {
                const SWire& wire = kWires[i];
                if (std::strcmp(wire.m_szOutput, output.m_szName) != 0) continue;
                // A line that did not follow the rise is not wired; its fall says nothing more.
                if (!on && !wiredUp[i]) {
                    report->m_rows.push_back(SLoopbackRow{std::string(output.m_szName) + " off -> " + wire.m_szInput, "-",
                                                         "not wired", -1, EVerdict::NotWired});
                    continue;
                }
                bool moved = false;
                report->m_rows.push_back(CheckEdge(port, log, wire, on, mark, t0, before, &moved));
                if (on) wiredUp[i] = moved;
            }
        }
    }
}

// Sets 8 data bits, no parity, one stop bit and no flow control, and keeps the port's other
// settings as they were read. False when the port does not give or take its settings.
bool SetSpeed(HANDLE port, DWORD baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return false;
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // With CTS flow control on, a plug that does not wire CTS could hold back the data for good.
    dcb.fOutxCtsFlow = 0;
    // Leaves RTS and DTR to the program instead of a handshake, which EscapeCommFunction needs to
    // drive them.
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    // XON/XOFF would take 0x11 and 0x13 out of the data as control characters, and the pattern
    // contains both.
    dcb.fOutX = 0;
    dcb.fInX = 0;
    return SetCommState(port, &dcb) != FALSE;
}

SLoopbackRow CheckData(HANDLE port, CEventLog& log, DWORD baud) {
    SLoopbackRow row;
    row.m_strLine = "data at " + std::to_string(baud);
    row.m_strExpected = std::to_string(kPatternBytes) + " bytes back unchanged";
    // The verdict and the latency are set only when the whole pattern comes back; every other way
    // out keeps the row's defaults and only says what was seen.
    if (!SetSpeed(port, baud)) {
        row.m_strSeen = "the port refused the speed";
        return row;
    }
    // Every byte value once, the zero byte and 0xFF included.
    std::string pattern(kPatternBytes, '\0');
    for (std::size_t i = 0; i < kPatternBytes; ++i) pattern[i] = static_cast<char>(i);
    // Empties the buffer first: a byte left over from the line checks or the previous speed would
    // shift the pattern and make nearly every byte differ.
    Clock::time_point last{};
    (void)log.Take(0, 0, &last);
    Clock::time_point t0 = Clock::now();
    std::size_t sent = 0;
    // A write may take only part of the data, so it goes on from where the last one stopped, with
    // a short pause when nothing was taken. A failed write ends the sending, and the missing bytes
    // then show in the count.
    while (sent < pattern.size()) {
        DWORD put = 0;
        if (!WriteFile(port, pattern.data() + sent, static_cast<DWORD>(pattern.size() - sent), &put, nullptr)) break;
        sent += put;
        if (put == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Ten bits a byte on the wire, plus a second for the adapter and its driver: 266 + 1000 = 1266
    // ms at 9600 baud, 22 + 1000 = 1022 ms at 115200.
    int budgetMs = static_cast<int>(kPatternBytes * 10 * 1000 / baud) + 1000;
    std::string back = log.Take(kPatternBytes, budgetMs, &last);
    std::size_t differ = 0;
    // Compares by position over the shorter of the two, so a lost byte also counts those after it:
    // without the byte 10, 255 come back and 245 differ.
    for (std::size_t i = 0; i < std::min(back.size(), pattern.size()); ++i) differ += back[i] != pattern[i];
    std::ostringstream seen;
    seen << back.size() << " bytes";
    if (back.size() == pattern.size() && differ == 0) {
        seen << ", unchanged";
        row.m_verdict = EVerdict::Pass;
        // Runs from the first write to the last byte back, so it includes the sending time, about
        // 267 ms at 9600 baud.
        row.m_dLatencyMs = MsBetween(t0, last);
    } else if (back.empty()) {
        // Replaces the "0 bytes" already written to the stream.
        seen.str("nothing (TX not wired to RX?)");
    } else {
        seen << ", " << differ << " differ";
    }
    row.m_strSeen = seen.str();
    return row;
}

// Whether the port has modem-control lines at all: one without (a pseudo-terminal) has
// no UART behind it either, and a break asked of it goes nowhere although the call takes it.
bool HasControlLines(HANDLE port) {
    // Cleared first, so that an older error code is not read as this call's. Only "not supported"
    // counts as having no lines; any other refusal still comes from a port that knows them. The
    // probe leaves RTS off.
    SetLastError(ERROR_SUCCESS);
    return EscapeCommFunction(port, CLRRTS) || GetLastError() != ERROR_NOT_SUPPORTED;
}

SLoopbackRow CheckBreak(HANDLE port, CEventLog& log, bool canCarry) {
    // Starts as a failure with nothing seen; each outcome below that is better, or can be
    // explained, overwrites it.
    SLoopbackRow row{"BREAK", "EV_BREAK", "nothing", -1, EVerdict::Fail};
    Clock::time_point last;
    (void)log.Take(0, 0, &last);  // what came before is no answer to the break
    std::size_t mark = log.Mark();
    Clock::time_point t0 = Clock::now();
    if (!EscapeCommFunction(port, SETBREAK)) {
        // A device without the function (a CDC-ACM modem that offers no SEND_BREAK)
        // is not at fault; any other refusal is.
        bool lacks = GetLastError() == ERROR_NOT_SUPPORTED;
        row.m_strSeen = lacks ? "the adapter cannot send one" : "the port refused the break";
        if (lacks) row.m_verdict = EVerdict::Unsupported;
        return row;
    }
    // Longer than any frame at the slowest speed tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(kBreakHoldMs));
    (void)EscapeCommFunction(port, CLRBREAK);
    SSeenEvent seen{};
    if (log.WaitFor(mark, EV_BREAK, kLineWaitMs, &seen)) {
        row.m_strSeen = "EV_BREAK";
        // Counted from before the break began, so a driver that reports only at its end shows at
        // least the 50 ms hold.
        row.m_dLatencyMs = MsBetween(t0, seen.m_when);
        row.m_verdict = EVerdict::Pass;
        return row;
    }
    // A driver that never reports a received break (ch341) passes on the zero byte the
    // UART read during it as plain data: the break went round, the family cannot say so.
    std::string after = log.Take(1, 0, &last);
    // Looked at only after the wait for the event has run out, so the byte has had its time to
    // arrive. It is tested before canCarry because a byte that came back says more than what the
    // port is thought to lack.
    if (after.find('\0') != std::string::npos) {
        row.m_strSeen = "a zero byte: no break reported";
        row.m_verdict = EVerdict::Unsupported;
    } else if (!canCarry) {
        row.m_strSeen = "not supported by this port";
        row.m_verdict = EVerdict::Unsupported;
    }
    return row;
}

const char* VerdictText(EVerdict verdict) {
    switch (verdict) {
    case EVerdict::Pass: return "ok";
    case EVerdict::NotWired: return "not wired";
    case EVerdict::Unsupported: return "not supported";
    // Leaves the switch for the return below, which also gives any value without a case a text.
    case EVerdict::Fail: break;
    }
    return "FAILED";
}

}  // namespace

// A port that could not be opened counts as one failure, as it has no rows. Lines not wired and
// functions not supported do not count, so a plug with fewer wires can still end in "ok" and exit
// code 0.
int SLoopbackReport::Failures() const {
    int failures = m_strOpenError.empty() ? 0 : 1;
    for (const SLoopbackRow& row : m_rows) failures += row.m_verdict == EVerdict::Fail;
    return failures;
}

int SLoopbackReport::ExitCode() const { return Failures() == 0 ? 0 : 1; }

SLoopbackReport RunLoopback(const std::string& path, std::shared_ptr<hostserial::PortSystem> system) {
    SLoopbackReport report;
    // Without a system given, the driver is made with its own default. The name is unregistered
    // again on both ways out, so that a later run can register it anew.
    RegisterDriver(kDeviceName, system ? MakeHostSerialDriver(path, std::move(system)) : MakeHostSerialDriver(path));
    HANDLE port = CreateFileW(kDeviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == nullptr || port == INVALID_HANDLE_VALUE) {
        // Saved before any other call can change it.
        DWORD code = GetLastError();
        wchar_t* text = nullptr;
        DWORD n = FormatMessageW(0x1300, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        report.m_strOpenError = n && text ? ToUtf8(text) : "error " + std::to_string(code);
        if (text) LocalFree(text);
        UnregisterDriver(kDeviceName);
        return report;
    }
    // The events are armed before the log exists, because its thread starts waiting for them as
    // soon as it is made.
    if (SetSpeed(port, 115200) && SetCommMask(port, kEvents)) {
        // Lives only in this block, so its thread has been joined before CloseHandle takes the
        // port away.
        CEventLog log(port);
        CheckLines(port, log, &report);
        for (DWORD baud : kSpeeds) report.m_rows.push_back(CheckData(port, log, baud));
        report.m_rows.push_back(CheckBreak(port, log, HasControlLines(port)));
        // Asked while the log still runs, so a text here means the port ended the waits, as when
        // an adapter is unplugged. The checks made after such a loss do not sit out their waits,
        // and this row gives the cause of their results.
        std::string ended = log.Ended();
        if (!ended.empty()) report.m_rows.push_back(SLoopbackRow{"port", "open", "lost: " + ended, -1, EVerdict::Fail});
    } else {
        report.m_rows.push_back(SLoopbackRow{"port", "115200 8n1, events armed", "refused", -1, EVerdict::Fail});
    }
    CloseHandle(port);
    UnregisterDriver(kDeviceName);
    return report;
}

void PrintReport(const std::string& path, const SLoopbackReport& report, std::ostream& out) {
    out << "wrenline loopback self-test on " << path << "\n";
    if (!report.m_strOpenError.empty()) {
        out << "cannot open " << path << ": " << report.m_strOpenError << "\nresult: FAILED\n";
        return;
    }
    // The widths only pad and do not cut, so a longer text pushes the rest of its row to the
    // right. They apply to one output each, which is why every row sets them again.
    out << std::left << std::setw(16) << "line" << std::setw(40) << "expected" << std::setw(32) << "seen"
        << std::setw(12) << "latency" << "result\n";
    int notWired = 0;
    int unsupported = 0;
    for (const SLoopbackRow& row : report.m_rows) {
        // Formatted in a stream of its own, so the number format does not stick to the caller's
        // stream and the width covers number and unit together. A negative latency means none was
        // measured and prints as "-".
        std::ostringstream latency;
        if (row.m_dLatencyMs >= 0) {
            latency << std::fixed << std::setprecision(1) << row.m_dLatencyMs << " ms";
        } else {
            latency << "-";
        }
        out << std::left << std::setw(16) << row.m_strLine << std::setw(40) << row.m_strExpected << std::setw(32)
            << row.m_strSeen << std::setw(12) << latency.str() << VerdictText(row.m_verdict) << "\n";
        notWired += row.m_verdict == EVerdict::NotWired;
        unsupported += row.m_verdict == EVerdict::Unsupported;
    }
    out << "result: ";
    if (report.Failures() == 0) {
        out << "ok";
    } else {
        out << report.Failures() << " FAILED";
    }
    // Told apart from the failures so that a partly wired plug reads as, for example, "ok (2 not
    // wired: ...)" and the user can judge whether those lines should have been there.
    if (notWired > 0) out << " (" << notWired << " not wired: a plug without that line, or an adapter that does not report it)";
    if (unsupported > 0) out << " (" << unsupported << " not supported by this port, adapter or driver)";
    out << "\n";
}

}  // namespace wl::selftest
