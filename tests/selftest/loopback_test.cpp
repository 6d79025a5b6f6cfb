// The loopback self-test against every family's simulated driver with a loopback plug:
// which checks pass, which lines show as not wired, which fail, and the exit code.
#include "selftest/loopback.h"

#include "tests/platform/host/sim/sim_kernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <memory>
#include <sstream>
#include <string>

namespace {

using wl::selftest::SLoopbackReport;
using wl::selftest::EVerdict;

constexpr const char* kPath = "/dev/ttySIM0";

// One letter per row, in the order the test runs them: RTS on and off to CTS; DTR on to
// DSR, DCD, RI; DTR off to DSR, DCD, RI; data at 9600, 38400, 115200; BREAK.
// p passes, n is not wired, u is not supported by the adapter, F fails.
std::string Verdicts(const SLoopbackReport& report) {
    std::string letters;
    for (const auto& row : report.m_rows)
        letters += row.m_verdict == EVerdict::Pass       ? 'p'
                   : row.m_verdict == EVerdict::NotWired  ? 'n'
                   : row.m_verdict == EVerdict::Unsupported ? 'u'
                                                            : 'F';
    return letters;
}

const wltest::KernelProfile& Family(const std::string& name) {
    for (const auto& p : wltest::KernelProfiles())
        if (name == p.name) return p;
    throw std::invalid_argument(name);
}

TEST(Loopback, EveryFamilyWithAFullPlug) {
    struct Row {
        const char* family;
        bool riWired;
        const char* verdicts;
        int exitCode;
        bool refusesBreaks = false;
        bool losesBreaks = false;
    } rows[] = {
        {"FTDI", true, "pppppppppppp", 0},
        {"CP210x", true, "pppppppppppp", 0},
        {"PL2303", true, "pppppppppppp", 0},
        {"CH341", true, "pppppppppppu", 0},           // breaks reach the host as plain zero bytes
        {"CDC-ACM", true, "nnpppppppppp", 0},        // CTS is always on: never moves
        {"CDC-ACM", true, "nnpppppppppu", 0, true},  // a modem without SEND_BREAK
        {"16550", true, "pppppppppppp", 0},
        {"16550", false, "ppppnppnpppp", 0},          // a plug without RI
        // No modem lines and no UART: a break goes nowhere, which fails nothing.
        {"pseudo-terminal", true, "nnnnpppu", 0},
        // A port that sends a break and never sees it back fails.
        {"FTDI", true, "pppppppppppF", 1, false, true},
        {"16550", true, "pppppppppppF", 1, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.family) + (row.riWired ? "" : " without RI"));
        auto sim = std::make_shared<wltest::SimKernel>(Family(row.family), kPath);
        sim->FitLoopback(row.riWired);
        sim->RefuseBreaks(row.refusesBreaks);
        sim->LoseBreaks(row.losesBreaks);
        SLoopbackReport report = wl::selftest::RunLoopback(kPath, sim);
        std::ostringstream table;
        wl::selftest::PrintReport(kPath, report, table);
        EXPECT_EQ(Verdicts(report), std::string(row.verdicts)) << table.str();
        EXPECT_EQ(report.ExitCode(), row.exitCode) << table.str();
        // Every check passed on an event or on the bytes says how long they took.
        for (const auto& r : report.m_rows) {
            bool timed = r.m_verdict == EVerdict::Pass && r.m_strExpected.find("when it ends") == std::string::npos;
            if (timed) {
                EXPECT_GE(r.m_dLatencyMs, 0) << r.m_strLine;
            }
        }
        EXPECT_EQ(sim->Opens(), 1);
    }
}

TEST(Loopback, TheTableSaysWhatItSawAndWhatIsNotWired) {
    auto sim = std::make_shared<wltest::SimKernel>(Family("FTDI"), kPath);
    sim->FitLoopback(false);
    SLoopbackReport report = wl::selftest::RunLoopback(kPath, sim);
    std::ostringstream out;
    wl::selftest::PrintReport(kPath, report, out);
    std::string table = out.str();
    for (const char* text : {"wrenline loopback self-test on /dev/ttySIM0", "RTS on -> CTS", "EV_CTS, CTS on",
                             "DTR off -> RI", "not wired", "data at 115200", "256 bytes, unchanged", "BREAK",
                             " ms", "result: ok (2 not wired"})
        EXPECT_NE(table.find(text), std::string::npos) << text << "\n" << table;
}

TEST(Loopback, APortThatCannotBeOpenedFailsAndSaysWhy) {
    auto sim = std::make_shared<wltest::SimKernel>(Family("FTDI"), kPath);
    SLoopbackReport report = wl::selftest::RunLoopback("/dev/ttyNONE", sim);
    EXPECT_FALSE(report.m_strOpenError.empty());
    EXPECT_EQ(report.ExitCode(), 1);
    std::ostringstream out;
    wl::selftest::PrintReport("/dev/ttyNONE", report, out);
    EXPECT_NE(out.str().find("cannot open /dev/ttyNONE"), std::string::npos) << out.str();
}

// A real pseudo-terminal whose far end echoes every byte, through the real calls: the data
// comes back whole, and the break it cannot carry is "not supported by this port", which
// fails nothing.
TEST(Loopback, APseudoTerminalWithAPerfectEchoPasses) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        char buffer[512];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) continue;
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0 && write(master, buffer, static_cast<size_t>(n)) != n) break;
        }
    });
    SLoopbackReport report = wl::selftest::RunLoopback(slave);
    stop = true;
    echo.join();
    close(master);
    std::ostringstream table;
    wl::selftest::PrintReport(slave, report, table);
    ASSERT_FALSE(report.m_rows.empty()) << table.str();
    EXPECT_EQ(report.m_rows.back().m_strLine, "BREAK") << table.str();
    EXPECT_EQ(report.m_rows.back().m_verdict, EVerdict::Unsupported) << table.str();
    EXPECT_EQ(report.m_rows.back().m_strSeen, "not supported by this port") << table.str();
    EXPECT_EQ(report.ExitCode(), 0) << table.str();
    EXPECT_NE(table.str().find("result: ok"), std::string::npos) << table.str();
}

}  // namespace
