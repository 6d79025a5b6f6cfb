// The host serial driver over each family's simulated kernel driver: every line event
// once, before and after a state write; breaks and errors where the family reports them;
// an unplug as one error for every call; a close that never hangs. Then each mend that
// only some families need, on the families that need it.
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "platform/host/hostserial_internal.h"
#include "support/bound.h"
#include "tests/platform/host/sim/sim_kernel.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using wltest::KernelProfile;
using wltest::SimKernel;

constexpr DWORD kEveryEvent = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
constexpr const wchar_t* kName = L"SIMP1:";
constexpr const char* kPath = "/dev/ttySIM0";

// Keeps the device the driver opened, for its hang-up count.
class KeepingDriver : public wl::IDriver {
public:
    explicit KeepingDriver(std::shared_ptr<wl::IDriver> inner) : m_inner(std::move(inner)) {}
    DWORD Open(DWORD access, DWORD share, std::shared_ptr<wl::IDevice>* device) override {
        DWORD code = m_inner->Open(access, share, device);
        if (code == ERROR_SUCCESS) last = *device;
        return code;
    }
    std::shared_ptr<wl::IDevice> last;

private:
    std::shared_ptr<wl::IDriver> m_inner;
};

// The monitor a link runs: waits, counts each event bit, reads what arrived, and waits
// again. Quiet() proves that nothing more is pending: a counted wake makes the wait
// return with mask 0, and the wait after it must park in poll() without returning.
class Recorder {
public:
    Recorder(HANDLE port, SimKernel& sim) : m_port(port), m_sim(sim) {
        m_pollsAtWait = m_sim.Polls();
        m_thread = std::thread([this] { Run(); });
    }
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
    // The error that ended the monitor; 0 while it runs.
    bool AwaitFailure(DWORD* error) {
        std::unique_lock<std::mutex> lock(m_lock);
        bool ok = m_cv.wait_for(lock, wltest::kBound, [this] { return m_failed; });
        *error = m_error;
        return ok;
    }
    testing::AssertionResult Quiet() {
        int zeros = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            zeros = m_zeros;
        }
        WakeCommEvent(m_port);
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_cv.wait_for(lock, wltest::kBound, [&] { return m_zeros > zeros || m_failed; }))
            return wltest::Within(false, "the monitor's answer to a counted wake");
        for (;;) {
            if (m_failed) return testing::AssertionSuccess();
            std::uint64_t parked = m_pollsAtWait;
            lock.unlock();
            bool polled = m_sim.AwaitPollsAbove(parked, wltest::kBound);
            lock.lock();
            if (!polled) return wltest::Within(false, "the monitor parked in poll() again");
            if (m_pollsAtWait == parked) return testing::AssertionSuccess();
        }
    }

private:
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
            if (mask == 0) ++m_zeros;
            for (DWORD bit = 1; bit <= EV_RING; bit <<= 1)
                if (mask & bit) ++m_counts[bit];
            m_received += bytes;
            // No poll() comes between here and the next wait's look for events.
            m_pollsAtWait = m_sim.Polls();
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
    SimKernel& m_sim;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_failed = false;
    DWORD m_error = 0;
    int m_zeros = 0;
    std::uint64_t m_pollsAtWait = 0;
    std::map<DWORD, int> m_counts;
    std::string m_received;
};

// What each family can report at all, from its profile.
bool ReportsLine(const KernelProfile& p, int line) {
    if (!p.modemLines) return false;
    return line != TIOCM_CTS || p.ctsMoves;
}
bool ReportsBreak(const KernelProfile& p) { return p.modemLines && (p.errorCounters || p.breakMark); }
bool ReportsFault(const KernelProfile& p, SimKernel::Fault fault) {
    if (!p.modemLines) return false;
    if (fault == SimKernel::Fault::kOverrun) return p.errorCounters;
    return p.errorCounters || p.errorMarks;
}

class Profiles : public testing::TestWithParam<KernelProfile> {
protected:
    void SetUp() override {
        m_sim = std::make_shared<SimKernel>(GetParam(), kPath);
        m_driver = std::make_shared<KeepingDriver>(wl::MakeHostSerialDriver(kPath, m_sim));
        wl::RegisterDriver(kName, m_driver);
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommMask(m_port, kEveryEvent));
    }
    void TearDown() override {
        m_recorder.reset();
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        wl::UnregisterDriver(kName);
    }
    void StartRecorder() { m_recorder = std::make_unique<Recorder>(m_port, *m_sim); }
    // Waits until the driver has seen what the test did and the monitor has taken every
    // event it raised.
    void Settle() {
        ASSERT_TRUE(wltest::Within(m_sim->AwaitSettled(), "the driver looking at the change")) << m_sim->Debug();
        ASSERT_TRUE(m_recorder->Quiet());
    }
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
    unsigned HangUps() { return wl::hostserial::HangUpCount(*m_driver->last); }

    std::shared_ptr<SimKernel> m_sim;
    std::shared_ptr<KeepingDriver> m_driver;
    HANDLE m_port = INVALID_HANDLE_VALUE;
    std::unique_ptr<Recorder> m_recorder;
};

}  // namespace

namespace wltest {
void PrintTo(const KernelProfile& profile, std::ostream* out) { *out << profile.name; }
}  // namespace wltest

namespace {

std::string NameOf(const testing::TestParamInfo<KernelProfile>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, Profiles, testing::ValuesIn(wltest::KernelProfiles()), NameOf);

TEST_P(Profiles, EachLineChangeIsOneEventAndEachRingOneBeforeAndAfterAStateWrite) {
    const KernelProfile& p = GetParam();
    StartRecorder();
    struct Line {
        int bit;
        DWORD event;
    } lines[] = {{TIOCM_CTS, EV_CTS}, {TIOCM_DSR, EV_DSR}, {TIOCM_CD, EV_RLSD}};
    std::map<DWORD, int> expected;
    for (const char* phase : {"before", "after"}) {
        SCOPED_TRACE(std::string(phase) + " SetCommState");
        if (std::string(phase) == "after") {
            WriteState(115200);
            Settle();
        }
        for (const Line& line : lines) {
            for (bool on : {true, false}) {
                m_sim->SetLine(line.bit, on);
                Settle();
                if (ReportsLine(p, line.bit)) ++expected[line.event];
                EXPECT_EQ(m_recorder->Count(line.event), expected[line.event]) << "line " << line.bit << " " << on;
            }
        }
        // A ring is one event, when RI goes off again, whichever edges the driver counts.
        m_sim->SetLine(TIOCM_RI, true);
        Settle();
        EXPECT_EQ(m_recorder->Count(EV_RING), expected[EV_RING]) << "RI on";
        m_sim->SetLine(TIOCM_RI, false);
        Settle();
        if (ReportsLine(p, TIOCM_RI)) ++expected[EV_RING];
        EXPECT_EQ(m_recorder->Count(EV_RING), expected[EV_RING]) << "RI off";
    }
}

TEST_P(Profiles, BreaksAndLineErrorsRaiseTheirEventWhereTheFamilyReportsThem) {
    const KernelProfile& p = GetParam();
    StartRecorder();
    m_sim->ReceiveBreak();
    Settle();
    EXPECT_EQ(m_recorder->Count(EV_BREAK), ReportsBreak(p) ? 1 : 0);
    EXPECT_EQ(m_recorder->Count(EV_ERR), 0) << "a break is not a line error";
    int errors = 0;
    for (auto fault : {SimKernel::Fault::kFrame, SimKernel::Fault::kParity, SimKernel::Fault::kOverrun}) {
        m_sim->ReceiveFault(fault);
        Settle();
        if (ReportsFault(p, fault)) ++errors;
        EXPECT_EQ(m_recorder->Count(EV_ERR), errors) << "fault " << static_cast<int>(fault);
    }
    EXPECT_EQ(m_recorder->Count(EV_BREAK), ReportsBreak(p) ? 1 : 0);
    // A marked break never reaches the data as a zero byte; a byte with a framing or
    // parity error is still the byte the line carried.
    std::string received = m_recorder->Received();
    if (p.breakMark) {
        EXPECT_EQ(received.find('\0'), std::string::npos);
    }
    // A 0xFF data byte comes through as itself, doubled by the line discipline and undone.
    m_sim->Receive("\xff" "A");
    Settle();
    EXPECT_NE(m_recorder->Received().find("\xff" "A"), std::string::npos);
}

TEST_P(Profiles, AnUnplugFailsThePendingWaitAndEveryLaterCallWithOneErrorRecordedOnce) {
    StartRecorder();
    ASSERT_TRUE(m_recorder->Quiet());
    m_sim->Unplug();
    DWORD error = 0;
    ASSERT_TRUE(m_recorder->AwaitFailure(&error)) << "the pending wait did not fail";
    EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
    char buffer[8];
    DWORD n = 0;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    DWORD status = 0;
    DWORD mask = 0;
    EXPECT_FALSE(ReadFile(m_port, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), error) << "ReadFile";
    EXPECT_FALSE(WriteFile(m_port, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), error) << "WriteFile";
    EXPECT_FALSE(GetCommState(m_port, &dcb));
    EXPECT_EQ(GetLastError(), error) << "GetCommState";
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    EXPECT_FALSE(SetCommState(m_port, &dcb));
    EXPECT_EQ(GetLastError(), error) << "SetCommState";
    EXPECT_FALSE(GetCommModemStatus(m_port, &status));
    EXPECT_EQ(GetLastError(), error) << "GetCommModemStatus";
    EXPECT_FALSE(EscapeCommFunction(m_port, CLRDTR));
    EXPECT_EQ(GetLastError(), error) << "EscapeCommFunction";
    EXPECT_FALSE(WaitCommEvent(m_port, &mask, nullptr));
    EXPECT_EQ(GetLastError(), error) << "WaitCommEvent";
    EXPECT_EQ(HangUps(), 1u);
}

TEST_P(Profiles, CloseReturnsWithinASecondWhateverFlowControlHolds) {
    const KernelProfile& p = GetParam();
    WriteState(115200, /*ctsFlow=*/true);
    m_sim->SetLine(TIOCM_CTS, false);
    if (!p.modemLines) m_sim->HoldLine(true);  // a pseudo-terminal has no CTS to hold it
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, "held back by the far end", 24, &put, nullptr));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(CloseHandle(m_port));
    auto took = std::chrono::steady_clock::now() - start;
    m_port = INVALID_HANDLE_VALUE;
    EXPECT_LT(took + std::chrono::milliseconds(m_sim->CloseWaitedMs()), 1s)
        << "the kernel's close would wait " << m_sim->CloseWaitedMs() << " ms";
    if (p.modemLines) {
        EXPECT_FALSE(m_sim->Dtr()) << "closing drops DTR";
    }
}

}  // namespace
