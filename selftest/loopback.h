// The loopback self-test: `wrenline --loopback /dev/ttyUSB0`, run before the window starts.
//
// With a loopback plug on the adapter (TX to RX, RTS to CTS, DTR to DSR and DCD, and RI
// where the plug has it) it drives each output line and checks that the matching event
// and status arrive, sends bytes at several speeds and checks they come back unchanged,
// sends a BREAK and checks EV_BREAK, and prints one row per check: the line, what was
// expected, what was seen, how long it took. A line that never moves is reported as not
// wired, which fails nothing; any other miss fails the run.
//
// It goes through the same calls the console's link makes (CreateFileW, SetCommState,
// WaitCommEvent, EscapeCommFunction ...), on a port of the host serial driver registered
// under a name of its own, so it checks the whole path the console uses. One thread waits
// for the port's events while the calling thread drives the lines; nothing here is shared
// beyond the run.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace wl::hostserial {
class PortSystem;
}

namespace wl::selftest {

// kUnsupported: the adapter or its driver lacks the function (no break to send, or no
// received break reported); like a line that is not wired, it fails nothing.
enum class EVerdict { Pass, Fail, NotWired, Unsupported };

struct SLoopbackRow {
    std::string m_strLine;      // "RTS on -> CTS"
    std::string m_strExpected;  // "EV_CTS, CTS on"
    std::string m_strSeen;
    double m_dLatencyMs = -1;  // below 0 when nothing arrived
    EVerdict m_verdict = EVerdict::Fail;
};

struct SLoopbackReport {
    std::string m_strOpenError;  // empty when the port opened
    std::vector<SLoopbackRow> m_rows;
    int Failures() const;
    int ExitCode() const;  // 0 when nothing failed, 1 otherwise
};

// Runs every check on the port at path through system (the real calls when null).
SLoopbackReport RunLoopback(const std::string& path, std::shared_ptr<hostserial::PortSystem> system = nullptr);
// The report as the table the command prints.
void PrintReport(const std::string& path, const SLoopbackReport& report, std::ostream& out);

}  // namespace wl::selftest
