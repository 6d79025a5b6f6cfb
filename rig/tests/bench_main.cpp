// rig_bench --family NAME --tty PATH --control SOCKET: the rig's figures on a family's
// real kernel driver, as bench/bench_host_lines.cpp measures them over the simulated ones.
//
//   hw_<family>_event_us_p50, _max: from just before the emulator is sent the order that
//   moves a line (through its control socket) to the console's WaitCommEvent returning
//   that line's bit. It includes the order's trip over the socket, the emulator's USB
//   transfer (interrupt-in, or the status bytes of the next bulk-in packet, or a control
//   read where the driver has no interrupt endpoint) through dummy_hcd, all under QEMU's
//   TCG, the kernel driver, the console's line watcher (TIOCMIWAIT) or its timed look at
//   the lines (20 ms, where the driver has no TIOCMIWAIT), and the event wait itself.
//   Each order is sent once the console's wait is parked in poll() again, and a random
//   0 to 25 ms later, so that a timed look (20 ms) is met at any phase, as a line that
//   moves on its own meets it. A toggle counts only once an event reports the line at the
//   level ordered, so a change that raises two events (ftdi_sio now and then) is not
//   taken for the next toggle's.
//   On QEMU's 16550 no line moves (its far end is a socket), so the event there is
//   EV_RXCHAR of a byte the far end sends: QEMU's UART and its receive interrupt, the 8250
//   driver, the tty's buffer and the event wait's poll() on the port (no watcher).
//   The port runs at 115200 8N1 without flow control, whatever the tests left (on the 16550
//   a lone received byte waits for the FIFO's receive timeout, four characters' time).
//   hw_<family>_idle_wakeups_per_s: the event wait's poll() calls a second while the port
//   is idle with every event armed (wl::hostserial::PollCount), over three seconds.
//   hw_<family>_reconnect_ms_p50, _max (ftdi only, to keep the run short): reconnect after
//   a replug, over 20 replugs: from the kernel's announcement of the adapter's tty (its
//   "add" uevent, heard on a socket of the bench's own; the guest runs no udev, so that is
//   when the adapter is settled) to ReconnectComm returning with the port open again.
//
// The figures are measurements: the program prints them and exits 0 whatever they are;
// it exits 2 only when it cannot measure at all (no port, no emulator).
#include "expectations.h"
#include "rig.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/host/adapter_watch.h"
#include "platform/host/hostserial.h"
#include "platform/host/hostserial_internal.h"
#include "tests/platform/host/keeping_driver.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr DWORD kEveryEvent = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
constexpr const wchar_t* kName = L"BENCH1:";
constexpr int kToggles = 100;
// One toggle's event is given up after kMiss; the toggles as a whole after kToggleBudget.
constexpr auto kMiss = 2s;
constexpr auto kToggleBudget = 20s;
constexpr auto kSettle = 300ms;  // after the last toggle, before the idle count starts
constexpr auto kIdle = 3s;
constexpr int kPhaseUs = 25000;  // the random pause before an order, at most
constexpr DWORD kBaud = 115200;

// One event as the monitor saw it: when the wait returned, its bits, and the modem status
// read just after.
struct Seen {
    Clock::time_point at;
    DWORD mask;
    DWORD status;
};

// The console's monitor: waits with every event armed, reads what arrived, notes each
// event, and waits again until it is stopped or the port fails.
class Monitor {
public:
    Monitor(HANDLE port, const wl::IDevice& device) : m_port(port), m_device(device) {
        m_thread = std::thread([this] { Run(); });
    }
    ~Monitor() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        WakeCommEvent(m_port);
        m_thread.join();
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen.size();
    }
    size_t CountOf(DWORD bit) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto has = [&](const Seen& s) { return (s.mask & bit) != 0; };
        return static_cast<size_t>(std::count_if(m_seen.begin(), m_seen.end(), has));
    }
    // Whether the wait is in poll() again since it last returned.
    bool Parked() {
        std::lock_guard<std::mutex> guard(m_lock);
        return wl::hostserial::PollCount(m_device) > m_pollsAtReturn;
    }
    // The first event after the first `from` that matches, within bound.
    template <class Pred>
    bool Await(size_t from, Clock::duration bound, Pred match, Seen* found) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, bound, [&] {
            for (size_t i = from; i < m_seen.size(); ++i)
                if (match(m_seen[i])) {
                    *found = m_seen[i];
                    return true;
                }
            return m_failed;
        }) && !m_failed;
    }

private:
    void Run() {
        for (;;) {
            DWORD mask = 0;
            BOOL ok = WaitCommEvent(m_port, &mask, nullptr);
            Clock::time_point at = Clock::now();
            std::uint64_t polls = wl::hostserial::PollCount(m_device);
            DWORD status = 0;
            if (ok && mask != 0) GetCommModemStatus(m_port, &status);
            if (ok && (mask & EV_RXCHAR)) Drain();
            std::lock_guard<std::mutex> guard(m_lock);
            m_pollsAtReturn = polls;
            if (!ok) m_failed = true;
            else if (mask != 0) m_seen.push_back(Seen{at, mask, status});
            m_cv.notify_all();
            if (!ok || m_stop) return;
        }
    }
    void Drain() {
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(m_port, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
    }

    HANDLE m_port;
    const wl::IDevice& m_device;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Seen> m_seen;
    std::uint64_t m_pollsAtReturn = 0;
    bool m_stop = false;
    bool m_failed = false;
};

void Figure(const std::string& name, double value, const char* unit) {
    std::printf("FIGURE %s %.4g %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

void Note(const std::string& family, const std::string& text) {
    std::printf("rig_bench %s: %s\n", family.c_str(), text.c_str());
    std::fflush(stdout);
}

// The line the family's driver reports that a toggle moves: CTS, else DSR (CDC-ACM has
// no CTS); none on QEMU's 16550.
struct Toggle {
    const char* line = nullptr;
    DWORD event = 0;
    DWORD status = 0;
};
Toggle ToggleFor(const rigtest::Expectations& expect) {
    if (expect.cts) return {"CTS", EV_CTS, MS_CTS_ON};
    if (expect.dsr) return {"DSR", EV_DSR, MS_DSR_ON};
    if (expect.dcd) return {"DCD", EV_RLSD, MS_RLSD_ON};
    return {};
}

// The latencies of up to kToggles toggles, in microseconds, and how many gave no event.
std::vector<double> MeasureEvents(rigtest::Control& control, Monitor& monitor, const Toggle& toggle, int* missed) {
    std::vector<double> us;
    std::minstd_rand random(19);
    std::uniform_int_distribution<int> phase(0, kPhaseUs - 1);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kToggles && Clock::now() - start < kToggleBudget && *missed < 3; ++i) {
        bool on = i % 2 == 0;
        // The monitor is a thread of its own that gives no sign of entering poll() but the
        // count, so it is looked at each millisecond (bounded).
        for (Clock::time_point t = Clock::now(); !monitor.Parked() && Clock::now() - t < kMiss;)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
        std::string order = toggle.line ? std::string("lines ") + toggle.line + "=" + (on ? "1" : "0") : "data 41";
        size_t from = monitor.Count();
        Clock::time_point t0 = Clock::now();
        if (control.Order(order) != "ok") {
            ++*missed;
            continue;
        }
        Seen seen{};
        bool got = monitor.Await(from, kMiss, [&](const Seen& s) {
            if (!toggle.line) return (s.mask & EV_RXCHAR) != 0;
            return (s.mask & toggle.event) && ((s.status & toggle.status) != 0) == on;
        }, &seen);
        if (!got) {
            ++*missed;
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(seen.at - t0).count());
    }
    return us;
}

constexpr int kReplugs = 20;

// When the kernel announced the adapter's tty last (the "add" uevent), heard on a
// listening of the bench's own.
class AddHeard {
public:
    explicit AddHeard(wl::AdapterInfo adapter) : m_adapter(std::move(adapter)), m_events(wl::ListenToKernel({})) {}
    bool Listening() const { return m_events != nullptr; }
    // Waits until an add of the adapter has been heard since the last Take, within bound.
    bool Await(Clock::duration bound, Clock::time_point* at) {
        Clock::time_point end = Clock::now() + bound;
        while (Clock::now() < end) {
            pollfd fd{m_events->Fd(), POLLIN, 0};
            (void)poll(&fd, 1, 10);
            Clock::time_point now = Clock::now();
            for (const wl::AdapterEvent& event : m_events->Take()) {
                if (!event.added || !wl::SameAdapter(m_adapter, event.adapter)) continue;
                *at = now;
                return true;
            }
        }
        return false;
    }

private:
    wl::AdapterInfo m_adapter;
    std::unique_ptr<wl::AdapterEvents> m_events;
};

// One unplug and replug under an open port; the milliseconds from the add to the port
// open again, or a negative number when a step did not happen.
double OneReplug(rigtest::Control& control, HANDLE port, AddHeard& heard) {
    if (!SetCommMask(port, EV_RXCHAR)) return -1;
    std::atomic<bool> lost{false};
    auto monitor = std::async(std::launch::async, [&] {
        DWORD mask = 0;
        while (WaitCommEvent(port, &mask, nullptr)) {
        }
        lost = true;
        BOOL back = ReconnectComm(port);
        return std::make_pair(back != FALSE, Clock::now());
    });
    bool unplugged = control.Order("unplug") == "ok";
    for (Clock::time_point t = Clock::now(); unplugged && !lost && Clock::now() - t < 5s;) std::this_thread::sleep_for(2ms);
    if (!lost) {
        // Nothing to wait for: end the monitor's wait as Close does.
        CancelReconnectComm(port);
        SetCommMask(port, 0);
        monitor.wait();
        return -1;
    }
    Clock::time_point added{};
    bool replugged = control.Order("replug") == "ok" && heard.Await(5s, &added);
    if (monitor.wait_for(10s) != std::future_status::ready) {
        CancelReconnectComm(port);
        monitor.wait();
        return -1;
    }
    auto [back, at] = monitor.get();
    if (!back || !replugged) return -1;
    return std::chrono::duration<double, std::milli>(at - added).count();
}

void MeasureReconnect(rigtest::Control& control, const std::string& tty, const std::string& name, const std::string& family) {
    std::optional<wl::AdapterInfo> adapter = wl::AdapterAtPath({}, tty);
    if (!adapter || !adapter->IsUsb()) {
        Note(family, "no USB adapter at " + tty + " for the reconnect figure");
        return;
    }
    AddHeard heard(*adapter);
    if (!heard.Listening()) {
        Note(family, "no uevent socket for the reconnect figure");
        return;
    }
    wl::RegisterDriver(kName, wl::MakeHostSerialDriver(tty));
    HANDLE port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; port != INVALID_HANDLE_VALUE && i < kReplugs && failed < 3; ++i) {
        double took = OneReplug(control, port, heard);
        if (took < 0) ++failed;
        else ms.push_back(took);
    }
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    wl::UnregisterDriver(kName);
    if (failed > 0) Note(family, std::to_string(failed) + " replugs not taken up again");
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    Note(family, std::to_string(ms.size()) + " replugs taken up again");
    Figure(name + "_reconnect_ms_p50", ms[ms.size() / 2], "ms");
    Figure(name + "_reconnect_ms_max", ms.back(), "ms");
}

int Run(const rigtest::Options& options) {
    Clock::time_point begun = Clock::now();
    const rigtest::Expectations* expect = rigtest::ExpectationsFor(options.family);
    if (!expect) {
        Note(options.family, "no row in expectations.h");
        return 2;
    }
    std::string name = "hw_";
    for (char c : options.family) name += c == '-' ? '_' : c;

    rigtest::Control control;
    if (!control.Connect(options.control)) {
        Note(options.family, "no control socket " + options.control);
        return 2;
    }
    for (const char* order : {"loopback 0", "hold 0", "lines CTS=0 DSR=0 RI=0 DCD=0"})
        if (std::string answer = control.Order(order); answer != "ok")
            Note(options.family, std::string(order) + ": " + answer);

    auto keeping = std::make_shared<wltest::KeepingDriver>(wl::MakeHostSerialDriver(options.tty));
    wl::RegisterDriver(kName, keeping);
    HANDLE port = CreateFileW(kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE || !keeping->last) {
        Note(options.family, "open " + options.tty + ": error " + std::to_string(GetLastError()));
        wl::UnregisterDriver(kName);
        return 2;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = kBaud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port, &dcb)) Note(options.family, "SetCommState: error " + std::to_string(GetLastError()));
    SetCommMask(port, kEveryEvent);
    {
        Monitor monitor(port, *keeping->last);
        Toggle toggle = ToggleFor(*expect);
        if (!toggle.line) Note(options.family, "no line moves here; the event is EV_RXCHAR of a byte from the far end");
        int missed = 0;
        std::vector<double> us = MeasureEvents(control, monitor, toggle, &missed);
        if (missed > 0) Note(options.family, std::to_string(missed) + " orders raised no event within 2 s");
        if (!us.empty()) {
            std::sort(us.begin(), us.end());
            // More events of the line than toggles: a change raised two.
            size_t lineEvents = monitor.CountOf(toggle.line ? toggle.event : EV_RXCHAR);
            Note(options.family, std::to_string(us.size()) + " toggles, " + std::to_string(lineEvents) + " events");
            Figure(name + "_event_us_p50", us[us.size() / 2], "us");
            Figure(name + "_event_us_max", us.back(), "us");
        }

        // Idle, every event armed, the lines where the toggles left them (an even count ends
        // where it began) and nothing sent: what wakes the wait now is a timer, or the driver.
        if (toggle.line) control.Order(std::string("lines ") + toggle.line + "=0");
        std::this_thread::sleep_for(kSettle);
        size_t events = monitor.Count();
        std::uint64_t polls = wl::hostserial::PollCount(*keeping->last);
        Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(kIdle);
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        std::uint64_t woke = wl::hostserial::PollCount(*keeping->last) - polls;
        if (monitor.Count() != events)
            Note(options.family, std::to_string(monitor.Count() - events) + " events while idle");
        Figure(name + "_idle_wakeups_per_s", static_cast<double>(woke) / seconds, "/s");
    }
    CloseHandle(port);
    wl::UnregisterDriver(kName);
    if (options.family == "ftdi") MeasureReconnect(control, options.tty, name, options.family);
    char took[32];
    std::snprintf(took, sizeof took, "took %.1f s", std::chrono::duration<double>(Clock::now() - begun).count());
    Note(options.family, took);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    rigtest::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--family") options.family = argv[i + 1];
        else if (flag == "--tty") options.tty = argv[i + 1];
        else if (flag == "--control") options.control = argv[i + 1];
    }
    if (options.family.empty() || options.tty.empty() || options.control.empty()) {
        std::fprintf(stderr, "usage: rig_bench --family NAME --tty PATH --control SOCKET\n");
        return 2;
    }
    return Run(options);
}
