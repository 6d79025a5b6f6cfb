// The host serial driver on the real cdc-acm driver, for what is the CDC-ACM modem's own:
// the line coding every frame and rate becomes, the control line state that open, the
// escapes and close send, a ring among the other notifications the driver counts as rings
// while RI is on, a DCD drop that must never hang the port up, a ring's end on a port
// that arms only line events, and SEND_BREAK by the modem's capabilities ("cdc_acm" has
// it, "cdc_acm-nobreak" does not). These tests skip on every other family.
#include "await_state.h"
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "support/bound.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr const wchar_t* kName = L"RIG4:";
constexpr DWORD kEvents = EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
constexpr char kMarker = '~';
constexpr std::chrono::milliseconds kRingPulse{200};

bool IsCdcAcm(const std::string& family) { return family.rfind("cdc_acm", 0) == 0; }

std::string StateValue(const std::string& state, const std::string& key) {
    std::istringstream in(state);
    std::string word;
    while (in >> word)
        if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    return "";
}

// The monitor: counts each event bit and keeps every byte received, until stopped or
// until the port fails.
class Monitor {
public:
    explicit Monitor(HANDLE port) : m_port(port) { m_thread = std::thread([this] { Run(); }); }
    ~Monitor() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        WakeCommEvent(m_port);
        m_thread.join();
    }
    int Count(DWORD bit) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counts[bit];
    }
    bool AwaitCount(DWORD bit, int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, wltest::kBound, [&] { return m_counts[bit] >= count; });
    }
    bool AwaitMarkers(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, wltest::kBound, [&] { return Markers() >= count; });
    }
    std::size_t MarkersNow() {
        std::lock_guard<std::mutex> guard(m_lock);
        return Markers();
    }
    bool Failed() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failed;
    }

private:
    std::size_t Markers() const {
        std::size_t n = 0;
        for (char c : m_received) n += c == kMarker;
        return n;
    }
    void Run() {
        for (;;) {
            DWORD mask = 0;
            BOOL ok = WaitCommEvent(m_port, &mask, nullptr);
            std::string bytes;
            for (;;) {
                char buffer[256];
                DWORD got = 0;
                if (!ok || !ReadFile(m_port, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
                bytes.append(buffer, got);
            }
            std::lock_guard<std::mutex> guard(m_lock);
            for (DWORD bit = 1; bit <= EV_RING; bit <<= 1)
                if (mask & bit) ++m_counts[bit];
            m_received += bytes;
            m_failed = !ok;
            m_cv.notify_all();
            if (m_stop || !ok) return;
        }
    }

    HANDLE m_port;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_failed = false;
    std::map<DWORD, int> m_counts;
    std::string m_received;
};

class CdcAcm : public testing::Test {
protected:
    void SetUp() override {
        if (!IsCdcAcm(rigtest::TheOptions().family)) GTEST_SKIP() << "the CDC-ACM modem's own tests";
        m_expect = rigtest::ExpectationsFor(rigtest::TheOptions().family);
        ASSERT_NE(m_expect, nullptr);
        ASSERT_TRUE(m_control.Connect(rigtest::TheOptions().control));
        for (const char* order : {"loopback 0", "hold 0", "lines CTS=0 DSR=0 RI=0 DCD=0"}) Order(order);
        wl::RegisterDriver(kName, wl::MakeHostSerialDriver(rigtest::TheOptions().tty));
        Open(kEvents);
    }
    void TearDown() override {
        Close();
        wl::UnregisterDriver(kName);
    }

    void Open(DWORD mask) {
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommMask(m_port, mask));
        m_monitor = std::make_unique<Monitor>(m_port);
    }
    void Close() {
        m_monitor.reset();
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        m_port = INVALID_HANDLE_VALUE;
    }
    void Order(const std::string& order) { ASSERT_EQ(m_control.Order(order), "ok") << order; }
    std::string State() { return m_control.Order("state"); }
    testing::AssertionResult AwaitState(const std::string& key, const std::string& value) {
        return rigtest::AwaitState(m_control, key, value, "the modem");
    }
    // A marker byte from the far end, waited for: every notification the modem sent before
    // it has been through the driver, and the events it raised through the monitor.
    void Settle() {
        std::size_t markers = m_monitor->MarkersNow();
        Order("data 7e");
        ASSERT_TRUE(wltest::Within(m_monitor->AwaitMarkers(markers + 1), "the marker byte through the driver"));
    }
    DCB Dcb() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(m_port, &dcb)) << GetLastError();
        return dcb;
    }
    bool Known(rigtest::KnownFault fault) const { return (m_expect->knownFaults & fault) != 0; }

    const rigtest::Expectations* m_expect = nullptr;
    rigtest::Control m_control;
    HANDLE m_port = INVALID_HANDLE_VALUE;
    std::unique_ptr<Monitor> m_monitor;
};

TEST_F(CdcAcm, EveryFrameAndRateReachesTheModemAsTheLineCodingAndReadsBackAsWritten) {
    // The driver codes termios into SET_LINE_CODING as it stands (it never clamps a rate
    // or drops a setting), so the modem is told exactly what the state asks; a rate
    // outside termios's table goes through termios2.
    struct Row {
        DWORD baud;
        BYTE bits;
        BYTE parity;
        BYTE stop;
        const char* parityAtModem;
    } rows[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, "n"},       {115200, 7, EVENPARITY, ONESTOPBIT, "e"},
        {2400, 5, ODDPARITY, TWOSTOPBITS, "o"},     {250000, 8, MARKPARITY, ONESTOPBIT, "m"},
        {1000000, 6, SPACEPARITY, TWOSTOPBITS, "s"}, {300, 8, NOPARITY, TWOSTOPBITS, "n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.baud) + " " + std::to_string(row.bits) + row.parityAtModem);
        DCB dcb = Dcb();
        dcb.BaudRate = row.baud;
        dcb.ByteSize = row.bits;
        dcb.Parity = row.parity;
        dcb.StopBits = row.stop;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        std::string state = State();
        EXPECT_EQ(StateValue(state, "baud"), std::to_string(row.baud)) << state;
        EXPECT_EQ(StateValue(state, "bits"), std::to_string(row.bits)) << state;
        EXPECT_EQ(StateValue(state, "parity"), row.parityAtModem) << state;
        EXPECT_EQ(StateValue(state, "stop"), row.stop == TWOSTOPBITS ? "2" : "1") << state;
        DCB back = Dcb();
        EXPECT_EQ(back.BaudRate, row.baud);
        EXPECT_EQ(back.ByteSize, row.bits);
        EXPECT_EQ(back.Parity, row.parity);
        EXPECT_EQ(back.StopBits, row.stop);
    }
}

TEST_F(CdcAcm, OpenRaisesDtrAndRtsEachEscapeReachesTheModemAndCloseDropsBoth) {
    // The modem hears DTR and RTS only through SET_CONTROL_LINE_STATE; the tty port raises
    // both at open and, with HUPCL, drops both at close.
    EXPECT_TRUE(AwaitState("dtr", "1"));
    EXPECT_TRUE(AwaitState("rts", "1"));
    struct Row {
        DWORD func;
        const char* dtr;
        const char* rts;
    } rows[] = {
        {CLRDTR, "0", "1"}, {CLRRTS, "0", "0"}, {SETDTR, "1", "0"}, {SETRTS, "1", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.func);
        ASSERT_TRUE(EscapeCommFunction(m_port, row.func)) << GetLastError();
        std::string state = State();
        EXPECT_EQ(StateValue(state, "dtr"), row.dtr) << state;
        EXPECT_EQ(StateValue(state, "rts"), row.rts) << state;
    }
    Close();
    EXPECT_TRUE(AwaitState("dtr", "0"));
    EXPECT_TRUE(AwaitState("rts", "0"));
    Open(kEvents);
    EXPECT_TRUE(AwaitState("dtr", "1"));
    EXPECT_TRUE(AwaitState("rts", "1"));
}

TEST_F(CdcAcm, ARingIsOneEventWhateverElseTheModemReportsWhileRiIsOn) {
    // The driver counts a ring for every notification with RI set, whatever it is for: a
    // break, a line error and each DSR change while RI is on count again. The console
    // reports the ring once, when RI goes off.
    Settle();
    Order("lines RI=1");
    Order("break");
    Order("error framing");
    Order("data 41");
    // Each DSR change is waited for: two changes between two looks are one event.
    for (int on : {1, 0}) {
        Order("lines DSR=" + std::to_string(on));
        ASSERT_TRUE(wltest::Within(m_monitor->AwaitCount(EV_DSR, 2 - on), "EV_DSR"));
    }
    Settle();
    EXPECT_EQ(m_monitor->Count(EV_RING), 0) << "a ring before RI went off";
    Order("lines RI=0");
    ASSERT_TRUE(wltest::Within(m_monitor->AwaitCount(EV_RING, 1), "EV_RING when RI went off"));
    Settle();
    EXPECT_EQ(m_monitor->Count(EV_RING), 1);
    EXPECT_EQ(m_monitor->Count(EV_BREAK), 1);
    EXPECT_EQ(m_monitor->Count(EV_ERR), 1);
    EXPECT_EQ(m_monitor->Count(EV_DSR), 2);
}

TEST_F(CdcAcm, ADcdDropNeverHangsThePortUpWhateverStateWasWritten) {
    // cdc-acm hangs the tty up when DCD falls on a port without CLOCAL: every state the
    // console writes must keep it, or a modem's carrier loss would end the port.
    struct Row {
        const char* name;
        bool ctsFlow;
        DWORD dtrControl;
    } rows[] = {
        {"plain", false, DTR_CONTROL_ENABLE},
        {"hardware flow control", true, DTR_CONTROL_ENABLE},
        {"DTR disabled", false, DTR_CONTROL_DISABLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DCB dcb = Dcb();
        dcb.BaudRate = 57600;
        dcb.fOutxCtsFlow = row.ctsFlow ? 1 : 0;
        dcb.fRtsControl = row.ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fDtrControl = row.dtrControl;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        int changes = m_monitor->Count(EV_RLSD);
        for (int on : {1, 0}) {
            Order("lines DCD=" + std::to_string(on));
            ASSERT_TRUE(wltest::Within(m_monitor->AwaitCount(EV_RLSD, ++changes), "EV_RLSD"));
        }
        Settle();  // bytes still arrive: the port is up
        DWORD status = 0;
        EXPECT_TRUE(GetCommModemStatus(m_port, &status)) << GetLastError();
        EXPECT_FALSE(m_monitor->Failed()) << "the wait failed: the port hung up";
    }
}

TEST_F(CdcAcm, ARingEndsInItsEventOnAPortThatArmsOnlyLineEvents) {
    // Only a rising RI makes cdc-acm count a ring and wake TIOCMIWAIT; RI going off wakes
    // no wait. A port whose mask has no EV_ERR (whose errors are looked at on a timer)
    // must still see the ring end on a quiet line.
    Close();
    Open(EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_RING);
    Settle();
    Order("lines RI=1");
    // The far end holds RI as a ring's pulse does (a real one lasts about a second): longer
    // than the one look the wait makes 20 ms after each return of the line watcher.
    std::this_thread::sleep_for(kRingPulse);
    Order("lines RI=0");
    bool seen = m_monitor->AwaitCount(EV_RING, 1);
    if (!seen) {
        // The next wake-up (a byte) makes the look that finds it.
        Settle();
        EXPECT_EQ(m_monitor->Count(EV_RING), 1) << "not even after the next byte";
        if (Known(rigtest::kRingEndWaitsForAnotherWake))
            GTEST_SKIP() << "known fault: a ring's end waits for another event on a port without EV_ERR armed";
    }
    EXPECT_TRUE(wltest::Within(seen, "EV_RING once RI went off"));
}

TEST_F(CdcAcm, ABreakIsSentWhereTheModemOffersSendBreakAndRefusedAtOnceWhereItDoesNot) {
    // Without SEND_BREAK in bmCapabilities the driver refuses TIOCSBRK and TIOCCBRK
    // itself (EOPNOTSUPP) and the modem is never asked.
    bool offered = rigtest::TheOptions().family == "cdc_acm";
    struct Row {
        DWORD func;
        const char* brk;
    } rows[] = {{SETBREAK, "1"}, {CLRBREAK, "0"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.func == SETBREAK ? "SETBREAK" : "CLRBREAK");
        BOOL ok = EscapeCommFunction(m_port, row.func);
        if (offered) {
            EXPECT_TRUE(ok) << GetLastError();
            EXPECT_EQ(StateValue(State(), "brk"), row.brk);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
            EXPECT_EQ(StateValue(State(), "brk"), "0");
        }
    }
    Settle();  // the port works on
    EXPECT_FALSE(m_monitor->Failed());
}

TEST_F(CdcAcm, AStalledControlLineRequestFailsThatCallAndLeavesThePortWorking) {
    // cdc-acm hands the stall on (EPIPE). It keeps the level it asked for all the same, so
    // asking for that level again sends nothing: the other level is what reaches the modem.
    Settle();
    Order("stall");
    EXPECT_FALSE(EscapeCommFunction(m_port, CLRDTR));
    DWORD error = GetLastError();
    EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED)) << "a stall taken for an unplug";
    EXPECT_EQ(StateValue(State(), "dtr"), "1") << "the stalled request reached the modem";
    struct Row {
        DWORD func;
        const char* dtr;
    } rows[] = {{SETDTR, "1"}, {CLRDTR, "0"}, {SETDTR, "1"}};
    for (const Row& row : rows) {
        ASSERT_TRUE(EscapeCommFunction(m_port, row.func)) << GetLastError();
        EXPECT_EQ(StateValue(State(), "dtr"), row.dtr);
    }
    Settle();  // the port works on, its wait too
    DWORD status = 0;
    EXPECT_TRUE(GetCommModemStatus(m_port, &status)) << GetLastError();
    EXPECT_FALSE(m_monitor->Failed());
}

TEST_F(CdcAcm, AClosesWordOnHeldOutputCountsTheBytesWritten) {
    // cdc-acm's TIOCOUTQ counts every write buffer in flight as full (16 of them, each 20
    // packets): 24 bytes the modem will not take read as 10240 at high speed. What the
    // close says it discarded must still be what was written.
    wltest::LogCapture log;
    Order("hold 1");
    ASSERT_EQ(StateValue(State(), "holding"), "1") << "the modem holds output from reset";
    std::string before = StateValue(State(), "written");
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, "held back by the far end", 24, &put, nullptr)) << GetLastError();
    ASSERT_EQ(put, 24u);
    Close();
    Order("hold 0");
    EXPECT_EQ(StateValue(State(), "written"), before) << "the modem took bytes while it held output";
    bool counted = log.Contains(L"closed; 24 bytes");
    if (!counted && Known(rigtest::kHeldCountIsTheDriversBuffers))
        GTEST_SKIP() << "known fault: the close counts cdc-acm's write buffers, not the bytes written";
    EXPECT_TRUE(counted) << std::string(log.Text().begin(), log.Text().end());
}

}  // namespace
