// The host serial driver over each family's simulated kernel driver: how long a line
// change takes to become an event, and how often an idle port with every event armed
// wakes up. The simulation answers at once, so the latency is the driver's own (its
// watcher, the event wait, a look at the lines), plus the 20 ms timer where the family
// has no TIOCMIWAIT.
#include "bench/bench_common.h"
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/hostserial.h"
#include "tests/platform/host/sim/sim_kernel.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using wlbench::Figure;
constexpr DWORD kEvery = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
constexpr int kToggles = 200;

struct Monitor {
    std::mutex lock;
    std::condition_variable cv;
    int lineEvents = 0;
    Clock::time_point last;
    bool done = false;
};

std::string FigureName(const char* family) {
    std::string name;
    for (const char* c = family; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += static_cast<char>(std::tolower(*c));
    return name;
}

void Measure(const wltest::KernelProfile& profile) {
    auto sim = std::make_shared<wltest::SimKernel>(profile, "/dev/ttyBENCH0");
    wl::RegisterDriver(L"BENCH1:", wl::MakeHostSerialDriver("/dev/ttyBENCH0", sim));
    HANDLE port = CreateFileW(L"BENCH1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return;
    SetCommMask(port, kEvery);
    int line = profile.ctsMoves ? TIOCM_CTS : TIOCM_DSR;
    DWORD event = profile.ctsMoves ? EV_CTS : EV_DSR;
    Monitor m;
    std::thread monitor([&] {
        for (;;) {
            DWORD mask = 0;
            if (!WaitCommEvent(port, &mask, nullptr)) return;
            std::lock_guard<std::mutex> guard(m.lock);
            if (m.done) return;
            if (mask & event) {
                ++m.lineEvents;
                m.last = Clock::now();
                m.cv.notify_all();
            }
        }
    });
    std::string name = FigureName(profile.name);
    if (profile.modemLines) {
        std::vector<double> us;
        for (int i = 0; i < kToggles; ++i) {
            std::unique_lock<std::mutex> held(m.lock);
            int before = m.lineEvents;
            held.unlock();
            Clock::time_point t0 = Clock::now();
            sim->SetLine(line, i % 2 == 0);
            held.lock();
            if (!m.cv.wait_for(held, std::chrono::seconds(2), [&] { return m.lineEvents > before; })) break;
            us.push_back(std::chrono::duration<double, std::micro>(m.last - t0).count());
        }
        if (!us.empty()) {
            std::sort(us.begin(), us.end());
            Figure(("host_line_event_" + name + "_median").c_str(), us[us.size() / 2], "us");
            Figure(("host_line_event_" + name + "_max").c_str(), us.back(), "us");
        }
    }
    // Idle, every event armed: wake-ups come only from a timer. The monitor parks first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uint64_t polls = sim->Polls();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Figure(("host_idle_wakeups_" + name).c_str(), static_cast<double>(sim->Polls() - polls), "per_s");
    {
        std::lock_guard<std::mutex> guard(m.lock);
        m.done = true;
    }
    WakeCommEvent(port);
    monitor.join();
    CloseHandle(port);
    wl::UnregisterDriver(L"BENCH1:");
}

}  // namespace

int main() {
    for (const wltest::KernelProfile& profile : wltest::KernelProfiles()) Measure(profile);
    return 0;
}
