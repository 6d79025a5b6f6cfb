// The host serial driver over each family's simulated kernel driver: every line event
// once, before and after a state write; breaks and errors where the family reports them;
// an unplug as one error for every call; a close that never hangs. Then each mend that
// only some families need, on the families that need it.
#include "keeping_driver.h"
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "platform/host/hostserial_device.h"
#include "platform/host/hostserial_internal.h"
#include "support/bound.h"
#include "tests/platform/host/sim/sim_kernel.h"

#include <gtest/gtest.h>

#include <linux/serial.h>
#include <linux/serial_core.h>
#include <sys/ioctl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using wltest::KernelProfile;
using wltest::SimKernel;

constexpr DWORD kEveryEvent = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
constexpr const wchar_t* kName = L"SIMP1:";
constexpr const char* kPath = "/dev/ttySIM0";

using wltest::KeepingDriver;

// The monitor a link runs: waits, counts each event bit, reads what arrived, and waits
// again. Quiet() proves that nothing more is pending: a counted wake makes the wait
// return with mask 0, and the wait after it must park in poll() without returning.
class Recorder {
public:
    // A recorder that does not read is a console whose window has stopped taking data.
    Recorder(HANDLE port, SimKernel& sim, bool reads = true) : m_port(port), m_sim(sim), m_reads(reads) {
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
    bool AwaitCount(DWORD bit, int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, wltest::kBound, [&] { return m_counts[bit] >= count; });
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
            if (ok && (mask & EV_RXCHAR) && m_reads) ReadAll(&bytes);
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
    bool m_reads;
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

// One simulated family's port, opened through the device table, and what the tests keep
// of it: the kernel, the driver with its device, the handle and the monitor.
class SimPort {
protected:
    void OpenProfile(const KernelProfile& profile, DWORD mask) {
        m_sim = std::make_shared<SimKernel>(profile, kPath);
        m_driver = std::make_shared<KeepingDriver>(wl::MakeHostSerialDriver(kPath, m_sim));
        wl::RegisterDriver(kName, m_driver);
        m_port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommMask(m_port, mask));
    }
    void ClosePort() {
        m_recorder.reset();
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        wl::UnregisterDriver(kName);
    }

    std::shared_ptr<SimKernel> m_sim;
    std::shared_ptr<KeepingDriver> m_driver;
    HANDLE m_port = INVALID_HANDLE_VALUE;
    std::unique_ptr<Recorder> m_recorder;
};

class Profiles : public testing::TestWithParam<KernelProfile>, protected SimPort {
protected:
    void SetUp() override { OpenProfile(GetParam(), kEveryEvent); }
    void TearDown() override { ClosePort(); }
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
    ASSERT_NO_FATAL_FAILURE(Settle());
    struct Line {
        int bit;
        DWORD event;
    } lines[] = {{TIOCM_CTS, EV_CTS}, {TIOCM_DSR, EV_DSR}, {TIOCM_CD, EV_RLSD}};
    std::map<DWORD, int> expected;
    for (const char* phase : {"before", "after"}) {
        SCOPED_TRACE(std::string(phase) + " SetCommState");
        if (std::string(phase) == "after") {
            WriteState(115200);
            ASSERT_NO_FATAL_FAILURE(Settle());
        }
        for (const Line& line : lines) {
            for (bool on : {true, false}) {
                m_sim->SetLine(line.bit, on);
                // The first change after the state write is the one a watcher left out
                // of its wait would miss: the test ends there, saying so.
                ASSERT_NO_FATAL_FAILURE(Settle())
                    << "line " << line.bit << (on ? " on" : " off") << " never seen " << phase
                    << " the state write: is the line watcher sent back into its wait after it?";
                if (ReportsLine(p, line.bit)) ++expected[line.event];
                EXPECT_EQ(m_recorder->Count(line.event), expected[line.event]) << "line " << line.bit << " " << on;
            }
        }
        // A ring is one event, when RI goes off again, whichever edges the driver counts.
        m_sim->SetLine(TIOCM_RI, true);
        ASSERT_NO_FATAL_FAILURE(Settle()) << "RI " << phase << " the state write";
        EXPECT_EQ(m_recorder->Count(EV_RING), expected[EV_RING]) << "RI on";
        // Other lines moving while RI is on (CDC-ACM counts RI again on each of their
        // notifications) neither end the ring nor add one.
        for (bool on : {true, false}) {
            m_sim->SetLine(TIOCM_DSR, on);
            ASSERT_NO_FATAL_FAILURE(Settle()) << "RI or DSR " << phase << " the state write";
            if (ReportsLine(p, TIOCM_DSR)) ++expected[EV_DSR];
        }
        EXPECT_EQ(m_recorder->Count(EV_DSR), expected[EV_DSR]) << "DSR during the ring";
        EXPECT_EQ(m_recorder->Count(EV_RING), expected[EV_RING]) << "DSR during the ring";
        m_sim->SetLine(TIOCM_RI, false);
        ASSERT_NO_FATAL_FAILURE(Settle()) << "RI " << phase << " the state write";
        if (ReportsLine(p, TIOCM_RI)) ++expected[EV_RING];
        EXPECT_EQ(m_recorder->Count(EV_RING), expected[EV_RING]) << "RI off";
    }
}

TEST_P(Profiles, BreaksAndLineErrorsRaiseTheirEventWhereTheFamilyReportsThem) {
    const KernelProfile& p = GetParam();
    StartRecorder();
    Settle();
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
    Settle();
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
    testing::internal::CaptureStderr();
    ASSERT_TRUE(CloseHandle(m_port));
    auto took = std::chrono::steady_clock::now() - start;
    std::string said = testing::internal::GetCapturedStderr();
    m_port = INVALID_HANDLE_VALUE;
    // Where the driver cannot flush them, the log counts the bytes written, not the
    // driver's buffers (cdc-acm's TIOCOUTQ counts 10240 for these 24).
    if (said.find("discarded") != std::string::npos) {
        EXPECT_NE(said.find("24 bytes still held by flow control"), std::string::npos) << said;
    }
    EXPECT_LT(took + std::chrono::milliseconds(m_sim->CloseWaitedMs()), 1s)
        << "the kernel's close would wait " << m_sim->CloseWaitedMs() << " ms";
    if (p.modemLines) {
        EXPECT_FALSE(m_sim->Dtr()) << "closing drops DTR";
    }
}


// ---------------------------------------------------------------------------------------
// The mends that only some families need, each on the families it is about.

const KernelProfile& Family(const char* name) {
    for (const KernelProfile& p : wltest::KernelProfiles())
        if (std::string(p.name) == name) return p;
    throw std::invalid_argument(name);
}

// One family's port, opened through the device table, with the monitor not yet started.
class OneFamily : public testing::Test, protected SimPort {
protected:
    void StartRecorder() { m_recorder = std::make_unique<Recorder>(m_port, *m_sim); }
    void Open(const char* family, DWORD mask = kEveryEvent) { OpenProfile(Family(family), mask); }
    void TearDown() override { ClosePort(); }
    DCB State() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(m_port, &dcb)) << GetLastError();
        return dcb;
    }
};

TEST(HostSerialTables, LineChangesFromStatusAndCountersWithRingsOnTheirTrailingEdge) {
    struct Row {
        DWORD before, now;
        DWORD events;
    } status[] = {
        {0, MS_CTS_ON, EV_CTS},
        {MS_DSR_ON, 0, EV_DSR},
        {0, MS_RLSD_ON, EV_RLSD},
        {0, MS_RING_ON, 0},  // a ring begins
        {MS_RING_ON, 0, EV_RING},
        {MS_CTS_ON | MS_RING_ON, MS_RING_ON, EV_CTS},
        {MS_CTS_ON, MS_CTS_ON, 0},
    };
    for (const Row& row : status)
        EXPECT_EQ(wl::hostserial::EventsFromStatus(row.before, row.now), row.events) << row.before << "->" << row.now;

    wl::hostserial::LineCounters before{};
    struct CounterRow {
        int wl::hostserial::LineCounters::*counter;
        int step;
        DWORD status;
        DWORD events;
    } counters[] = {
        {&wl::hostserial::LineCounters::rng, 1, MS_RING_ON, 0},  // both-edge driver, RI on
        {&wl::hostserial::LineCounters::rng, 1, 0, EV_RING},     // its trailing edge
        {&wl::hostserial::LineCounters::rng, 2, 0, EV_RING},     // a whole ring between looks
        {&wl::hostserial::LineCounters::frame, 1, 0, EV_ERR},
        {&wl::hostserial::LineCounters::parity, 1, 0, EV_ERR},
        {&wl::hostserial::LineCounters::brk, 1, 0, EV_BREAK},
    };
    for (const CounterRow& row : counters) {
        wl::hostserial::LineCounters now = before;
        now.*row.counter += row.step;
        EXPECT_EQ(wl::hostserial::EventsFromCounters(before, now, row.status), row.events);
    }
}

TEST(HostSerialTables, TheKernelsCloseWaitLetsTheAdaptersLastBytesGoButNotHeldOnes) {
    using wl::hostserial::CloseWaitMs;
    struct Row {
        int held, spent, fifoLeft, limit;
    } rows[] = {
        {24, 100, 0, 100},     // held by flow control: only a moment
        {24, 100, 900, 100},   // held: whatever the FIFO might still hold
        {0, 0, 0, 950},        // drained: the rest of the second
        {0, 800, 0, 150},      // drained late: what is left of it
        {0, 900, 0, 100},      // at least a moment for the adapter's own wait
        {0, 0, 1067, 1167},    // 256 bytes at 2400 baud just written: until they have left
        {0, 0, 9000, 2500},    // but never longer than the longest
    };
    for (const Row& row : rows)
        EXPECT_EQ(CloseWaitMs(row.held, row.spent, row.fifoLeft), row.limit)
            << row.held << " " << row.spent << " " << row.fifoLeft;
}

TEST(HostSerialTables, AChangeTheStatusShowsBeforeItsCounterIsOneEvent) {
    using wl::hostserial::LineCounters;
    using wl::hostserial::StatusAhead;
    // Two looks in a row, each with its time, counters and status; the events of each.
    struct Look {
        std::uint64_t ms;
        int cts, rng;
        DWORD status;
        DWORD events;
    };
    struct Row {
        const char* what;
        std::vector<Look> looks;
    } rows[] = {
        {"the status first, then its count", {{0, 0, 0, MS_CTS_ON, EV_CTS}, {2, 1, 0, MS_CTS_ON, 0}}},
        {"the count first, with the status", {{0, 1, 0, MS_CTS_ON, EV_CTS}, {2, 1, 0, MS_CTS_ON, 0}}},
        {"a pulse only the counter saw", {{0, 2, 0, 0, EV_CTS}}},
        {"the status first, then a pulse counted with it", {{0, 0, 0, MS_CTS_ON, EV_CTS}, {2, 3, 0, MS_CTS_ON, EV_CTS}}},
        {"a change never counted (a gated 16550), then a counted one later",
         {{0, 0, 0, MS_CTS_ON, EV_CTS}, {100, 1, 0, 0, EV_CTS}}},
        {"a change never counted, then a pulse only counted later", {{0, 0, 0, MS_CTS_ON, EV_CTS}, {100, 2, 0, MS_CTS_ON, EV_CTS}}},
        {"a ring's end seen first, then both its edges counted",
         {{0, 0, 0, MS_RING_ON, 0}, {5, 0, 0, 0, EV_RING}, {7, 0, 2, 0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StatusAhead ahead;
        LineCounters seen;
        DWORD status = 0;
        for (const Look& look : row.looks) {
            LineCounters now = seen;
            now.cts = look.cts;
            now.rng = look.rng;
            EXPECT_EQ(wl::hostserial::EventsFromLook(seen, now, status, look.status, look.ms, &ahead), look.events)
                << "look at " << look.ms << " ms";
            seen = now;
            status = look.status;
        }
    }
}

TEST(HostSerialTables, TheRatesAUsbChipRunsAtWhereItsDriverWritesBackTheRateAsked) {
    struct Row {
        const char* driver;
        DWORD asked;
        bool known;
        DWORD real;
    } rows[] = {
        // CH340/CH341: 48 MHz over a prescaler and a divisor under 512.
        {"ch341-uart", 9600, true, 9615},       {"ch341-uart", 115200, true, 115384}, {"ch341-uart", 921600, true, 923076},
        {"ch341-uart", 250000, true, 250000},   {"ch341-uart", 3000000, true, 3000000},
        {"ch341-uart", 2500000, true, 2000000},  // no divisor between 2 and 3 Mbaud
        {"ch341-uart", 4000000, true, 3000000},  // held at its fastest
        {"ch341-uart", 20, true, 45},            // and at its slowest
        // FTDI below 1200 baud: the 232BM's divisor, whose 14 bits run out under 183 baud.
        {"ftdi_sio", 300, true, 300},      {"ftdi_sio", 184, true, 184},     {"ftdi_sio", 183, true, 315789},
        {"ftdi_sio", 110, true, 276},
        {"ftdi_sio", 150, true, 830},      {"ftdi_sio", 9600, false, 0},     {"cp210x", 110, false, 0},
    };
    for (const Row& row : rows) {
        DWORD real = 0;
        EXPECT_EQ(wl::hostserial::ChipRate(row.driver, row.asked, &real), row.known) << row.driver << " " << row.asked;
        if (row.known) {
            EXPECT_EQ(real, row.real) << row.driver << " " << row.asked;
        }
    }
}

TEST(HostSerialTables, AQueueThatGoesDownATransferAtATimeIsNotTakenForHeld) {
    using wl::hostserial::QueueStuckMs;
    struct Row {
        int least;
        DWORD baud;
        int stuck;
    } rows[] = {
        {100, 115200, 132},    // three 512-byte transfers
        {100, 38400, 399},     // a transfer every 133 ms is still moving
        {100, 9600, 1599},     // longer than the close's whole drain: never called held
        {1000, 115200, 1000},  // the break's own least
        {1000, 1200, 12798},
        {100, 0, 60000},       // no rate known: the longest
    };
    for (const Row& row : rows)
        EXPECT_EQ(QueueStuckMs(row.least, row.baud), row.stuck) << row.least << " " << row.baud;
}

TEST(HostSerialTables, ADivisorUartsRealRateAndWhatAFarEndTolerates) {
    struct Row {
        DWORD base, baud, real;
        bool within;
    } rows[] = {
        {115200, 115200, 115200, true}, {115200, 57600, 57600, true},   {115200, 100000, 115200, false},
        {115200, 250000, 115200, false}, {115200, 56000, 57600, true}, {1500000, 250000, 250000, true},
        {115200, 74880, 57600, false},
        {115200, 1, 2, false},  // divisor 115200 overflows the 16-bit latch: 49664, 2.3 baud
        {115200, 2, 2, true},   // 57600 still fits
    };
    for (const Row& row : rows) {
        DWORD real = wl::hostserial::DivisorRate(row.base, row.baud);
        EXPECT_EQ(real, row.real) << row.baud;
        EXPECT_EQ(wl::hostserial::RateWithinTolerance(row.baud, real), row.within) << row.baud;
    }
    // Only the fixed-clock 8250s: not a PL011, not a 16C950 or an XR17V35x with their
    // finer divisors.
    for (int type : {PORT_8250, PORT_16550A, PORT_16550A_FSL64})
        EXPECT_TRUE(wl::hostserial::DivisorUart(type)) << type;
    for (int type : {PORT_UNKNOWN, PORT_16C950, PORT_XR17V35X, PORT_PXA, PORT_AMBA, 100})
        EXPECT_FALSE(wl::hostserial::DivisorUart(type)) << type;
}

TEST_F(OneFamily, ARateTheDivisorMissesIsRefusedWhereTheClockIsKnown) {
    struct Row {
        const char* family;
        DWORD baud;
        bool taken;
        int clockAfterWrite = 0;
    } rows[] = {
        {"16550", 57600, true},
        {"16550", 100000, false},  // divisor 1: 115200, 15% off
        {"FTDI", 100000, true},    // its fractional divisor cannot be worked out here
        // A variant that sets its clock for the rate at the termios write (1.6 MHz / 16).
        {"16550", 100000, true, 1600000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.family) + " " + std::to_string(row.baud));
        TearDown();
        Open(row.family);
        if (row.clockAfterWrite) m_sim->SetBaudBase(row.clockAfterWrite);
        DCB dcb = State();
        DWORD before = dcb.BaudRate;
        dcb.BaudRate = row.baud;
        EXPECT_EQ(SetCommState(m_port, &dcb), row.taken ? TRUE : FALSE);
        if (!row.taken) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
        EXPECT_EQ(State().BaudRate, row.taken ? row.baud : before);
    }
}

TEST_F(OneFamily, TxEmptyWaitsForTheAdapterWhereTheLineStatusTellsElseForTheHostsQueue) {
    for (const char* family : {"FTDI", "16550", "CP210x", "CH341"}) {
        SCOPED_TRACE(family);
        TearDown();
        Open(family, EV_TXEMPTY);
        m_sim->HoldLine(true);
        m_recorder = std::make_unique<Recorder>(m_port, *m_sim);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(m_port, "last bytes", 10, &put, nullptr));
        ASSERT_TRUE(m_recorder->Quiet());
        EXPECT_EQ(m_recorder->Count(EV_TXEMPTY), 0) << "the host still holds the bytes";
        m_sim->LetGo();  // the host's queue is empty; the adapter is still sending
        bool exact = m_sim->Profile().lineStatus;
        ASSERT_TRUE(m_recorder->Quiet());
        if (!exact) {
            // Only the host's queue can be seen: the event comes now, early.
            ASSERT_TRUE(wltest::Within(m_recorder->AwaitCount(EV_TXEMPTY, 1), "EV_TXEMPTY"));
            continue;
        }
        EXPECT_EQ(m_recorder->Count(EV_TXEMPTY), 0) << "the adapter is still sending";
        m_sim->EmptyAdapter();
        ASSERT_TRUE(wltest::Within(m_recorder->AwaitCount(EV_TXEMPTY, 1), "EV_TXEMPTY once the line is empty"));
        ASSERT_TRUE(m_recorder->Quiet());
        EXPECT_EQ(m_recorder->Count(EV_TXEMPTY), 1);
    }
}

TEST_F(OneFamily, OpenLeavesNothingOfThePreviousUserAndDtrFollowsItsRememberedMode) {
    Open("FTDI");
    // The simulated port was left with hardware flow, two stop bits, stick parity and a
    // custom rate of 250000 by whoever used it before.
    termios t = m_sim->Attr();
    EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB | CMSPAR), 0u);
    EXPECT_NE(t.c_cflag & HUPCL, 0u) << "closing drops DTR";
    EXPECT_EQ(m_sim->Rate(), 9600u);
    EXPECT_EQ(m_sim->LatencyMs(), 1) << "low latency asked for";
    EXPECT_TRUE(m_sim->Dtr()) << "the kernel raises DTR at open";

    DCB dcb = State();
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    ASSERT_TRUE(SetCommState(m_port, &dcb));
    EXPECT_FALSE(m_sim->Dtr());
    EXPECT_EQ(State().fDtrControl, DTR_CONTROL_DISABLE);
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(m_port, &dcb));
    EXPECT_TRUE(m_sim->Dtr()) << "a state with DTR enabled raises it again";
    // A state read back and written unchanged leaves a line an escape moved alone.
    ASSERT_TRUE(EscapeCommFunction(m_port, CLRDTR));
    dcb = State();
    ASSERT_TRUE(SetCommState(m_port, &dcb));
    EXPECT_FALSE(m_sim->Dtr());
    CloseHandle(m_port);
    m_port = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(m_sim->Rts()) << "closing drops RTS too";
}

TEST_F(OneFamily, ASlowBreakHoldsNoLockTheOtherCallsNeed) {
    Open("CH341");
    m_sim->HoldBreaks(true);
    std::thread breaker([&] { EXPECT_TRUE(EscapeCommFunction(m_port, SETBREAK)); });
    ASSERT_TRUE(wltest::Within(m_sim->AwaitBreakBlocked(), "the break call in the driver"));
    // While the adapter takes its time over the break, the port goes on working.
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    std::thread other([&] {
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(m_port, "AT\r", 3, &put, nullptr));
        DWORD status = 0;
        EXPECT_TRUE(GetCommModemStatus(m_port, &status));
        State();
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> held(lock);
        EXPECT_TRUE(wltest::Within(cv.wait_for(held, wltest::kBound, [&] { return done; }),
                                   "a write, a status and a state read during the break"));
    }
    m_sim->ReleaseBreak();
    breaker.join();
    other.join();
    EXPECT_TRUE(m_sim->BreakOn());
    EXPECT_EQ(m_sim->Sent(), "AT\r");
}

TEST_F(OneFamily, ABreakBehindOutputThatFlowControlHoldsFailsInsteadOfWaitingForEver) {
    // The tty layer begins a break only once the bytes before it have left; with CTS off
    // under hardware flow they never do, and an ordinary user cannot flush them on a USB
    // adapter. The console gives the break up and says why; once CTS lets the bytes go,
    // the next break is sent.
    Open("FTDI");
    DCB dcb = State();
    dcb.fOutxCtsFlow = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(SetCommState(m_port, &dcb));
    m_sim->SetLine(TIOCM_CTS, false);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(m_port, "held", 4, &put, nullptr));
    EXPECT_FALSE(EscapeCommFunction(m_port, SETBREAK));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_FALSE(m_sim->BreakOn());
    m_sim->SetLine(TIOCM_CTS, true);
    EXPECT_TRUE(EscapeCommFunction(m_port, SETBREAK)) << GetLastError();
    EXPECT_TRUE(m_sim->BreakOn());
    EXPECT_EQ(m_sim->Sent(), "held");
}

TEST_F(OneFamily, AStatusReadThatFailsOnceIsTriedAgainAndOneThatKeepsFailingEndsTheWait) {
    // CP210x's modem status is a control transfer on every look.
    Open("CP210x");
    StartRecorder();
    m_sim->FailStatusReads(EPIPE, 1);
    m_sim->SetLine(TIOCM_DSR, true);
    ASSERT_TRUE(m_recorder->AwaitCount(EV_DSR, 1));
    m_sim->FailStatusReads(EPROTO, 1000);
    m_sim->SetLine(TIOCM_DSR, false);
    DWORD error = 0;
    ASSERT_TRUE(m_recorder->AwaitFailure(&error));
    EXPECT_NE(error, 0u);
    EXPECT_EQ(m_recorder->Count(EV_DSR), 1);
}

TEST_F(OneFamily, WhatTheAdapterDidNotTakeIsSaidAndTheStateReadsAsItRuns) {
    struct Row {
        const char* family;
        DWORD baud;
        BYTE bits;
        bool ctsFlow;
        const char* said;   // in the log; "" for nothing
        DWORD baudRead;
        BYTE bitsRead;
    } rows[] = {
        {"FTDI", 9600, 6, false, "6 data bits not taken: the adapter has 8 data bits", 9600, 8},
        {"FTDI", 9600, 5, false, "5 data bits not taken: the adapter has 8 data bits", 9600, 8},
        {"CP210x", 115200, 8, false, "115200 baud not taken exactly: the adapter runs at 115384", 115384, 8},
        // pl2303 (a TA) writes back its divisor's rate: 384 MHz / 109.
        {"PL2303", 3500000, 8, false, "3500000 baud not taken exactly: the adapter runs at 3522935", 3522935, 8},
        {"CH341", 9600, 8, true, "RTS/CTS flow control not taken: the adapter has no RTS/CTS flow control", 9600, 8},
        {"16550", 9600, 6, true, "", 9600, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.family);
        TearDown();
        Open(row.family);
        DCB dcb = State();
        dcb.BaudRate = row.baud;
        dcb.ByteSize = row.bits;
        dcb.fOutxCtsFlow = row.ctsFlow ? 1 : 0;
        dcb.fRtsControl = row.ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        std::string said = testing::internal::GetCapturedStderr();
        if (*row.said)
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
        else
            EXPECT_EQ(said, "");
        DCB now = State();
        EXPECT_EQ(now.BaudRate, row.baudRead);
        EXPECT_EQ(now.ByteSize, row.bitsRead);
    }
}

TEST_F(OneFamily, LineEventsGoOnWhileTheConsoleLeavesReceivedBytesUnread) {
    // ftdi_sio's line status comes in the bulk-in packets, which a throttled port stops
    // reading: the console takes the bytes off the port for its reader, so the status
    // keeps coming while the window is busy.
    Open("FTDI");
    m_recorder = std::make_unique<Recorder>(m_port, *m_sim, /*reads=*/false);
    m_sim->Receive(std::string(3 * SimKernel::kThrottleBytes, 'x'));
    ASSERT_TRUE(m_recorder->AwaitCount(EV_RXCHAR, 1));
    ASSERT_TRUE(m_recorder->Quiet());
    m_sim->SetLine(TIOCM_DSR, true);
    ASSERT_TRUE(m_recorder->AwaitCount(EV_DSR, 1));
    // Nothing was lost on the way: the reader gets every byte once it reads.
    std::string got;
    for (;;) {
        char buffer[4096];
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(m_port, buffer, sizeof buffer, &n, nullptr));
        if (n == 0) break;
        got.append(buffer, n);
    }
    EXPECT_EQ(got, std::string(3 * SimKernel::kThrottleBytes, 'x'));
}

TEST_F(OneFamily, ABreakOnlyTheCountersKeepIsAnEventWithOnlyBreaksArmed) {
    Open("CP210x", EV_BREAK);
    StartRecorder();
    ASSERT_TRUE(m_recorder->Quiet());
    m_sim->ReceiveBreakWithoutByte();
    ASSERT_TRUE(m_recorder->AwaitCount(EV_BREAK, 1));
}

TEST_F(OneFamily, APl2303CloseCutShortInItsDrainDelaySaysNothingOfHeldOutput) {
    // pl2303's close sleeps its drain delay once the output has drained: 264 ms at 9600
    // baud, 2 s at 1200, which the console's close cuts short. Nothing was written.
    for (DWORD baud : {9600u, 1200u}) {
        SCOPED_TRACE(baud);
        TearDown();
        Open("PL2303");
        DCB dcb = State();
        dcb.BaudRate = baud;
        ASSERT_TRUE(SetCommState(m_port, &dcb)) << GetLastError();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(CloseHandle(m_port));
        m_port = INVALID_HANDLE_VALUE;
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("held"), std::string::npos) << said;
        EXPECT_EQ(said.find("last bytes"), std::string::npos) << said;
    }
}

TEST_F(OneFamily, AnEioFromAControlTransferOfAPortStillThereIsNoHangUp) {
    // pl2303 hands every failed control transfer on as EIO; only a port that has hung up
    // has lost its device.
    Open("PL2303");
    StartRecorder();
    // A stall (EPIPE, as cp210x, ch341 and cdc-acm pass it on) is a failed request too,
    // never the broken pipe a hung-up terminal reports.
    for (int err : {EIO, EPIPE}) {
        m_sim->FailModemControl(err, 1);
        EXPECT_FALSE(EscapeCommFunction(m_port, SETDTR));
        EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE) << err;
        EXPECT_TRUE(EscapeCommFunction(m_port, SETDTR)) << GetLastError();
    }
    m_sim->FailStatusReads(EIO, 1);
    m_sim->SetLine(TIOCM_DSR, true);
    ASSERT_TRUE(m_recorder->AwaitCount(EV_DSR, 1));
    EXPECT_EQ(wl::hostserial::HangUpCount(*m_driver->last), 0u);
    // The same EIO once the port has hung up is the unplug.
    m_sim->Unplug();
    DWORD error = 0;
    ASSERT_TRUE(m_recorder->AwaitFailure(&error));
    EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(wl::hostserial::HangUpCount(*m_driver->last), 1u);
}

// A failed call is named, in a log line of our own and in the driver's note for the
// status line, once while the same failure repeats.
TEST_F(OneFamily, AFailedCallIsNamedInTheLogAndTheNote) {
    Open("PL2303");
    EXPECT_EQ(m_driver->LastFailure(), L"");
    testing::internal::CaptureStderr();
    m_sim->FailModemControl(EPIPE, 2);
    EXPECT_FALSE(EscapeCommFunction(m_port, SETDTR));
    EXPECT_FALSE(EscapeCommFunction(m_port, SETDTR));
    m_sim->FailModemControl(EPIPE, 1);
    EXPECT_FALSE(EscapeCommFunction(m_port, CLRRTS));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_driver->LastFailure(), L"TIOCMBIC failed: Broken pipe");
    const std::string set = "TIOCMBIS failed: Broken pipe";
    EXPECT_NE(said.find(set), std::string::npos) << said;
    EXPECT_EQ(said.find(set, said.find(set) + 1), std::string::npos) << "said once: " << said;
    EXPECT_NE(said.find("TIOCMBIC failed: Broken pipe"), std::string::npos) << said;
}

TEST_F(OneFamily, AZeroByteWithAFramingErrorStaysInTheDataWhereTheCountersTellItFromABreak) {
    // The line discipline marks both "\377\0\0"; the break counter says which it was.
    struct Row {
        const char* family;
        std::string data;  // what the reader gets
        int breaks;
    } rows[] = {
        {"FTDI", std::string("\0", 1) + "D", 1},
        {"16550", std::string("\0", 1) + "D", 1},
        {"PL2303", "D", 2},  // no counters: the mark can only be taken for a break
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.family);
        TearDown();
        Open(row.family);
        StartRecorder();
        ASSERT_TRUE(m_recorder->Quiet());
        m_sim->ReceiveFault(SimKernel::Fault::kFrame, 0x00);
        m_sim->Receive("D");
        ASSERT_TRUE(m_recorder->AwaitCount(EV_RXCHAR, 1));
        m_sim->ReceiveBreak();
        ASSERT_TRUE(m_recorder->AwaitCount(EV_BREAK, 1));
        ASSERT_TRUE(m_sim->AwaitSettled());
        ASSERT_TRUE(m_recorder->Quiet());
        EXPECT_EQ(m_recorder->Received(), row.data);
        EXPECT_EQ(m_recorder->Count(EV_BREAK), row.breaks);
    }
}

TEST_F(OneFamily, ARingEndsInAnEventWhereTheEndOfRiWakesNothing) {
    // cdc-acm counts a ring on the notification that raises RI and wakes no TIOCMIWAIT
    // when it drops; with EV_ERR unarmed nothing else looks at the lines.
    Open("CDC-ACM", EV_RING);
    StartRecorder();
    ASSERT_TRUE(m_recorder->Quiet());
    m_sim->SetLine(TIOCM_RI, true);
    ASSERT_TRUE(m_sim->AwaitSettled());
    // Past the one look that follows the watcher's return into its wait: then only a
    // timer can see RI drop (the wait's polls go on only where there is one).
    std::uint64_t polls = m_sim->Polls();
    (void)m_sim->AwaitPollsAbove(polls + 3, std::chrono::milliseconds(wl::hostserial::kRecheckMs * 10));
    m_sim->SetLine(TIOCM_RI, false);
    ASSERT_TRUE(m_recorder->AwaitCount(EV_RING, 1));
}

TEST_F(OneFamily, AnIdlePortIsLookedAtOnATimerOnlyWhereNothingWakesTheWait) {
    struct Row {
        const char* family;
        bool timed;
    } rows[] = {{"FTDI", false}, {"PL2303", false}, {"16550", false}, {"CP210x", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.family);
        TearDown();
        Open(row.family);
        m_recorder = std::make_unique<Recorder>(m_port, *m_sim);
        ASSERT_TRUE(m_recorder->Quiet());
        std::uint64_t polls = m_sim->Polls();
        // Watched for a few of the timer's periods.
        bool woke = m_sim->AwaitPollsAbove(polls + 2, std::chrono::milliseconds(wl::hostserial::kLineCheckMs * 8));
        EXPECT_EQ(woke, row.timed);
        // With no line event armed, nothing is looked at on any family.
        ASSERT_TRUE(SetCommMask(m_port, EV_RXCHAR));
        ASSERT_TRUE(m_recorder->Quiet());
        polls = m_sim->Polls();
        EXPECT_FALSE(m_sim->AwaitPollsAbove(polls, std::chrono::milliseconds(wl::hostserial::kLineCheckMs * 4)));
    }
}

}  // namespace
