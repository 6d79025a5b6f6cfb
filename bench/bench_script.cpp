// The scripts' figures, headless against the virtual modem, as wrenline --script runs:
//  - script_expect_p99_ms: from the last byte of an answer arriving (the link's observer
//    call) to the script's next call after its expect returned (its next send), p99 over
//    the round trips: an upper bound of expect's own latency;
//  - script_round_trips_per_s: AT/OK round trips a second, a Lua loop of send and expect;
//  - cpp_round_trips_per_s and script_overhead_ratio: the same loop written in C++ over
//    the link, measured the same way (the same feed, the same waits), and the ratio of the
//    two rates (C++ over Lua; 1 is no overhead). Rates and the ratio are medians over
//    short turns taken back to back.
#include "bench_common.h"

#include "link/serial_link.h"
#include "platform/core/kernel.h"
#include "platform/virtual/install.h"
#include "platform/virtual/virtualboard.h"
#include "script/line_feed.h"
#include "script/link_port.h"
#include "script/script_engine.h"
#include "support/owner_standin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using wl::script::CLineFeed;

// Many short turns rather than a few long ones: the load of a shared machine changes
// by the second, and each turn's pair meets the same load.
constexpr int kRounds = 400;
constexpr int kTries = 16;

// The headless port, timing each send against the last byte taken before it.
class CTimedPort final : public wl::script::IScriptPort {
public:
    CTimedPort(CSerialLink& link, CLineFeed& feed) : m_calls(link, feed), m_feed(feed) {}

    std::string Send(const std::string& bytes) override {
        Clock::time_point last = m_feed.LastReceivedAt();
        if (m_bTiming && last != Clock::time_point{})
            m_delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - last).count());
        return m_calls.Send(bytes);
    }
    std::string Control(ELinkControl line, bool on) override { return m_calls.Control(line, on); }
    std::string ModemStatus(DWORD& status) override { return m_calls.ModemStatus(status); }
    std::string Setting(const std::wstring& s, const std::wstring& f, const std::wstring& w) override {
        return m_calls.Setting(s, f, w);
    }
    void Wait(Clock::time_point until) override { Serve(until); }
    CLineFeed& Feed() override { return m_feed; }

    static void Serve(Clock::time_point until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() > 0) wl::WaitInbox(static_cast<DWORD>(left.count()));
        wl::ServeInbox();
    }

    bool m_bTiming = false;
    std::vector<double> m_delays;

private:
    wl::script::CLinkCalls m_calls;
    CLineFeed& m_feed;
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

// The C++ loop: the same link call as the script's send, the same feed, the same waits.
double CppRoundTripsPerSecond(CSerialLink& link, CLineFeed& feed) {
    wl::script::CLinkCalls calls(link, feed);
    feed.Listen(true);
    std::string received;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        (void)calls.Send("AT\r");
        Clock::time_point until = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            feed.Rearm();
            feed.TakeReceived(received);
            if (std::size_t at = received.find("OK\r\n"); at != std::string::npos) {
                received.erase(0, at + 4);
                break;
            }
            if (Clock::now() >= until) {
                std::fprintf(stderr, "bench_script: no OK in the C++ loop\n");
                return 0;
            }
            CTimedPort::Serve(std::min(until, Clock::now() + std::chrono::milliseconds(50)));
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    feed.Listen(false);
    return kRounds / seconds;
}

constexpr const char* kLoop = R"lua(
    for i = 1, 400 do
      send("AT")
      expect("OK\r\n", 2000)
    end
)lua";

}  // namespace

int main() {
    // x.log goes to a folder of the run's own, the debugger output nowhere: both loops
    // log alike, and neither waits for a terminal.
    std::string root = std::filesystem::temp_directory_path() / ("wl_bench_script_" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("WRENLINE_ROOT", root.c_str(), 1);
    wl::SetDebugOutputSink([](const wchar_t*) {});
    wl::ResetVirtualBoard();
    wl::InstallVirtualBoard();
    CLineFeed feed;
    DWORD self = GetCurrentThreadId();
    wltest::OwnerStandIn owner;
    feed.SetWaker([self] { wl::PostCallToThread(self, [] {}); });
    CSerialLink link;
    link.SetObserver(&feed);
    link.SetOwner(&owner);
    owner.drainLink = &link;
    link.SetSpeed(L"115200");
    link.SetFrame(L"8n1");
    link.SetPort(L"COM2:");
    if (!link.Open()) {
        std::fprintf(stderr, "bench_script: COM2: did not open\n");
        return 1;
    }
    std::vector<double> scriptRates;
    std::vector<double> cppRates;
    std::vector<double> ratios;
    std::vector<double> delays;
    // Taking turns, each loop first every other turn: whichever runs second in a turn
    // was seen to gain from the first (a warm path, a core kept awake), so the order
    // changes and the ratio is the median of the turns'.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        bool cppFirst = attempt % 2 == 0;
        double cpp = cppFirst ? CppRoundTripsPerSecond(link, feed) : 0;
        CTimedPort port(link, feed);
        port.m_bTiming = true;
        wl::script::CScriptRun run(port);
        Clock::time_point start = Clock::now();
        wl::script::SScriptResult result = run.RunText(kLoop, "bench.lua");
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (result.m_eEnd != wl::script::EScriptEnd::Passed) {
            std::fprintf(stderr, "bench_script: the loop failed: %s\n", result.m_strError.c_str());
            return 1;
        }
        if (!cppFirst) cpp = CppRoundTripsPerSecond(link, feed);
        double lua = kRounds / seconds;
        scriptRates.push_back(lua);
        cppRates.push_back(cpp);
        ratios.push_back(cpp / lua);
        delays.insert(delays.end(), port.m_delays.begin(), port.m_delays.end());
    }
    link.Close();
    wlbench::Figure("script_expect_p99_ms", Percentile(delays, 0.99), "ms");
    wlbench::Figure("script_expect_median_ms", Percentile(delays, 0.5), "ms");
    wlbench::Figure("script_round_trips_per_s", Percentile(scriptRates, 0.5), "1/s");
    wlbench::Figure("cpp_round_trips_per_s", Percentile(cppRates, 0.5), "1/s");
    // The median of the turns' ratios: each pair ran back to back.
    wlbench::Figure("script_overhead_ratio", Percentile(ratios, 0.5), "x");
    wl::ResetVirtualBoard();
    wl::SetDebugOutputSink({});
    std::filesystem::remove_all(root);
    return 0;
}
