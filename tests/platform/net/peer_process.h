// Test support for the network port's tests: a far-side program (pyserial's RFC 2217
// server behind tests/platform/net/rfc2217_peer.py, socat, ser2net) run as a child with
// its standard input and output on pipes. A reader thread keeps every line it prints, so
// a test waits on a line with the shared bound instead of sleeping.
#pragma once

#include "support/bound.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wltest {

class PeerProcess {
public:
    // Runs argv[0] (found on PATH) with the rest as its arguments; with errToOut its
    // standard error is read as its output too.
    explicit PeerProcess(const std::vector<std::string>& argv, bool errToOut = false);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Send(const std::string& line);
    // The first line after the first `from` lines for which match holds, within the bound.
    std::optional<std::string> WaitLine(const std::function<bool(const std::string&)>& match,
                                        std::size_t from = 0, std::chrono::milliseconds bound = kBound);
    // Waits until pred holds for every line printed so far (called with the lines held).
    bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& pred);
    // The first line beginning with prefix (from line `from` on).
    std::optional<std::string> WaitPrefix(const std::string& prefix, std::size_t from = 0);
    std::size_t LineCount();
    std::vector<std::string> Lines();
    std::string AllText();

private:
    void ReadLines();

    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_more;
    std::vector<std::string> m_lines;
    bool m_ended = false;
};

}  // namespace wltest
