// The host serial driver against a real kernel USB serial driver, the chip behind it
// driven through the emulator's orders: every line event once, before and after a state
// write; breaks and errors where the family reports them; an unplug as one error for the
// pending wait and every later call; a close and a break that never hang behind output
// the chip holds. What each family reports is its row in expectations.h.
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rigtest::Expectations;
using rigtest::TheOptions;

constexpr DWORD kEveryEvent = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
constexpr const wchar_t* kName = L"RIG1:";
// The marker byte a test sends from the far end to know that everything the emulator sent
// before it has been through the driver and the monitor.
constexpr char kMarker = '~';

// The monitor a link runs: waits, counts each event bit, reads what arrived, and waits
// again, until the port fails or it is stopped.
class Recorder {
public:
    explicit Recorder(HANDLE port) : m_port(port) { m_thread = std::thread([this] { Run(); }); }
    ~Recorder() { Stop(); }

    void Stop() {
        if (!m_thread.joinable()) return;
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
    std::string Received() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }
    template <class Pred>
    bool Await(Pred pred) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, wltest::kBound, [&] { return pred(); });
    }
    bool AwaitCount(DWORD bit, int count) {
        return Await([&] { return m_counts[bit] >= count; });
    }
    bool AwaitMarkers(size_t count) {
        return Await([&] { return Markers() >= count; });
    }
    size_t MarkersNow() {
        std::lock_guard<std::mutex> guard(m_lock);
        return Markers();
    }
    bool AwaitFailure(DWORD* error) {
        std::unique_lock<std::mutex> lock(m_lock);
        bool ok = m_cv.wait_for(lock, wltest::kBound, [this] { return m_failed; });
        *error = m_error;
        return ok;
    }

private:
    size_t Markers() const {
        size_t n = 0;
        for (char c : m_received) n += c == kMarker;
        return n;
    }
    void Run() {
        for (;;) {
            DWORD mask = 0;
            BOOL ok = WaitCommEvent(m_port, &mask, nullptr);
            DWORD error = ok ? ERROR_SUCCESS : GetLastError();
            std::string bytes;
            if (ok && (mask & EV_RXCHAR)) ReadAll(&bytes);
            std::lock_guard<std::mutex> guard(m_lock);
            if (!ok) {
                m_failed = true;
                m_error = error;
                m_cv.notify_all();
                return;
            }
            for (DWORD bit = 1; bit <= EV_RING; bit <<= 1)
                if (mask & bit) ++m_counts[bit];
            m_received += bytes;
            m_cv.notify_all();
            if (m_stop) return;
        }
    }
    void ReadAll(std::string* bytes) {
        for (;;) {
            char buffer[256];
            DWORD got = 0;
            if (!ReadFile(m_port, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
            bytes->append(buffer, got);
        }
    }

    HANDLE m_port;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_failed = false;
    DWORD m_error = 0;
    std::map<DWORD, int> m_counts;
    std::string m_received;
};

// One value of the emulator's "state" answer ("baud" from "ok dtr=1 ... baud=115200").
std::string StateValue(const std::string& state, const std::string& key) {
    std::istringstream in(state);
    std::string word;
    while (in >> word)
        if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    return "";
}

// The port of the family under test, opened through the device table as the console opens
// it, and the emulator behind it, put back to a quiet far end.
class RealPort : public testing::Test {
protected:
    void SetUp() override {
        m_expect = rigtest::ExpectationsFor(TheOptions().family);
        ASSERT_NE(m_expect, nullptr) << "no row for " << TheOptions().family << " in expectations.h";
        ASSERT_TRUE(m_control.Connect(TheOptions().control)) << TheOptions().control;
        for (const char* order : {"loopback 0", "hold 0", "lines CTS=0 DSR=0 RI=0 DCD=0"})
            ASSERT_EQ(m_control.Order(order), "ok") << order;
        wl::RegisterDriver(kName, wl::MakeHostSerialDriver(TheOptions().tty));
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << "open " << TheOptions().tty << ": " << GetLastError();
        ASSERT_TRUE(SetCommMask(m_port, kEveryEvent));
    }
    void TearDown() override {
        m_recorder.reset();
        m_control.Order("hold 0");  // lets held output go, so the close below cannot wait on it
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        wl::UnregisterDriver(kName);
    }

    void StartRecorder() { m_recorder = std::make_unique<Recorder>(m_port); }
    // Sends a marker byte from the far end and waits until the monitor has read it: the
    // events of everything the emulator sent before it have been counted by then.
    void Settle() {
        size_t markers = m_recorder->MarkersNow();
        ASSERT_EQ(m_control.Order("data 7e"), "ok");
        ASSERT_TRUE(wltest::Within(m_recorder->AwaitMarkers(markers + 1), "the marker byte through the driver"));
    }
    void Order(const std::string& order) { ASSERT_EQ(m_control.Order(order), "ok") << order; }
    void WriteState(DWORD baud, bool ctsFlow = false) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(m_port, &dcb)) << GetLastError();
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutxCtsFlow = ctsFlow ? 1 : 0;
        dcb.fRtsControl = ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
    }
    bool Known(rigtest::KnownFault fault) const { return (m_expect->knownFaults & fault) != 0; }

    const Expectations* m_expect = nullptr;
    rigtest::Control m_control;
    HANDLE m_port = INVALID_HANDLE_VALUE;
    std::unique_ptr<Recorder> m_recorder;
};

TEST_F(RealPort, EachLineChangeIsOneEventAndEachRingOneBeforeAndAfterAStateWrite) {
    StartRecorder();
    Settle();
    struct Line {
        const char* name;
        DWORD event;
        bool reported;
    } lines[] = {{"CTS", EV_CTS, m_expect->cts}, {"DSR", EV_DSR, m_expect->dsr}, {"DCD", EV_RLSD, m_expect->dcd}};
    std::map<DWORD, int> expected;
    for (const char* phase : {"before", "after"}) {
        SCOPED_TRACE(std::string(phase) + " SetCommState");
        if (std::string(phase) == "after") {
            WriteState(115200);
            std::string state = m_control.Order("state");
            double baud = std::atof(StateValue(state, "baud").c_str());
            EXPECT_NEAR(baud, 115200, 115200 * 0.03) << state;
            Settle();
        }
        for (const Line& line : lines) {
            for (int on : {1, 0}) {
                Order(std::string("lines ") + line.name + "=" + std::to_string(on));
                if (line.reported) {
                    ++expected[line.event];
                    EXPECT_TRUE(wltest::Within(m_recorder->AwaitCount(line.event, expected[line.event]), line.name));
                }
                Settle();
                EXPECT_EQ(m_recorder->Count(line.event), expected[line.event]) << line.name << "=" << on;
            }
        }
        // A ring is one event, when RI goes off again.
        Order("lines RI=1");
        Settle();
        EXPECT_EQ(m_recorder->Count(EV_RING), expected[EV_RING]) << "RI on";
        Order("lines RI=0");
        if (m_expect->ring) ++expected[EV_RING];
        Settle();
        EXPECT_EQ(m_recorder->Count(EV_RING), expected[EV_RING]) << "RI off";
    }
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(m_port, &status));
    // A line the driver never reports reads as the driver always says (CDC-ACM's CTS is on).
    DWORD unreported = m_expect->cts ? 0 : MS_CTS_ON;
    EXPECT_EQ(status & ~unreported, 0u) << "every line is off again";
}

}  // namespace
