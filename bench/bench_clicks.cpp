// Random clicks on the whole console: the program's own start-up with its dialog
// (offscreen) on the virtual board, an operator thread that taps every box, "xmit" with
// random text or hex, every item of the command bar's menus and the bit cells, and makes
// the virtual modem dial, ring, answer and hang up (ATD123; AT+WRING ATA ATH, DTR
// dropped, the GSM box off and on). Every tap is handed to the user-interface thread as a
// call, as the monitor's operations are.
//
// A watchdog thread posts a call that does nothing to the user-interface thread every
// 100 ms; a call not run within 2 s fails the run. At the end the port is closed and
// every counter is compared with the changes the board's own account of the line calls
// for: each event mask "COM2:" reported and the modem status the monitor then read, by
// the monitor's rules (a receive event toggles RCV once, a transmit-empty event or an
// "xmit" toggles XMT once). The log's lines are tallied beside it (each monitor event line
// names the events, and so which indicator each "old=%d new=%d" line after it belongs
// to; each receive pump's count line is one RCV toggle), and a disagreement between the
// two is counted.
//     bench_clicks [seconds] [seed]
// Prints FIGURE <name> <value> <unit> lines; exits nonzero when the window hung, the
// run did not end in time, or a counter, an indicator or the log disagrees with the
// board's account.
#include "bench_common.h"
#include "bench_watchdog.h"
#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/kernel.h"
#include "platform/host/install.h"
#include "platform/virtual/install.h"
#include "platform/ui/app.h"
#include "platform/ui/testing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

CDiagApp theApp;

namespace {

using namespace wlbench;

namespace t = wl::ui::testing;
using Clock = std::chrono::steady_clock;


// Every figure printed so far, so that a failing run can print them again with its
// message.
std::mutex g_figureLock;
std::vector<std::string> g_figures;

void Figure(const char* name, double value, const char* unit) {
    char line[160];
    std::snprintf(line, sizeof line, "FIGURE %s %.6g %s\n", name, value, unit);
    std::lock_guard<std::mutex> guard(g_figureLock);
    g_figures.emplace_back(line);
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// The indicators with their counters. The five set by line events come first, in the
// order the monitor sets them after an event line; DCD has no operation that moves it.
enum EInd { kBrk, kCts, kDsr, kRing, kRlsd, kDcd, kRcv, kXmt, kIndicators };
struct SIndRow {
    const char* name;
    UINT indicator;
    UINT counter;
};
constexpr SIndRow kIndTable[kIndicators] = {
    {"BRK", IDC_IND_BRK, IDC_CNT_BRK},   {"CTS", IDC_IND_CTS, IDC_CNT_CTS},
    {"DSR", IDC_IND_DSR, IDC_CNT_DSR},   {"RING", IDC_IND_RING, IDC_CNT_RING},
    {"RLSD", IDC_IND_RLSD, IDC_CNT_RLSD}, {"DCD", IDC_IND_DCD, IDC_CNT_DCD},
    {"RCV", IDC_IND_RCV, IDC_CNT_RCV},   {"XMT", IDC_IND_XMT, IDC_CNT_XMT},
};

// The debugger output, read line by line as it comes. Both threads log, and an error
// line comes in two pieces, so each thread's text is gathered apart until its line ends.
// The platform calls the sink under its own lock, so the lines arrive in one order: an
// event line from the monitor before the indicator lines it causes, which run on the
// user-interface thread while the monitor waits for each.
class CLogWatch {
public:
    void Feed(const wchar_t* text) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::wstring& pending = m_pending[std::this_thread::get_id()];
        pending += text;
        for (std::size_t end; (end = pending.find(L'\n')) != std::wstring::npos;) {
            OnLine(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }

    struct STally {
        std::array<long, kIndicators> changes{};
        std::array<int, kIndicators> state{};  // the pushed state the changes leave
        long indicatorLines = 0;
        long unattributed = 0;  // an indicator line with no event line to explain it
        long jumps = 0;         // an indicator found in a state its lines did not leave
        long events = 0;
        long errorLines = 0;
        long waitFailures = 0;
        std::size_t leftExpected = 0;
    };
    STally Tally() {
        std::lock_guard<std::mutex> guard(m_lock);
        STally tally = m_tally;
        tally.leftExpected = m_expected.size();
        return tally;
    }

private:
    void OnLine(const std::wstring& line) {
        if (line.find(L"ERROR: ") != std::wstring::npos) ++m_tally.errorLines;
        if (line.find(L"WaitCommEventERROR: ") != std::wstring::npos) ++m_tally.waitFailures;
        // Every run of the receive pump toggles RCV once and ends in one of these two lines,
        // also the run after the window made room in a full ring, which no event line names.
        if (line.rfind(L"received ", 0) == 0 || line.find(L"ReadFileERROR: ") != std::wstring::npos) {
            ++m_tally.changes[kRcv];
            return;
        }
        std::size_t at = line.find(L"event ");
        std::size_t modem = at == std::wstring::npos ? at : line.find(L", modem=", at);
        if (modem != std::wstring::npos) {
            OnEvent(line.substr(at + 6, modem - at - 6));
            return;
        }
        at = line.find(L"old=");
        if (at == std::wstring::npos) return;
        int old = 0, now = 0;
        if (std::swscanf(line.c_str() + at, L"old=%d new=%d", &old, &now) != 2) return;
        ++m_tally.indicatorLines;
        if (m_expected.empty()) {
            ++m_tally.unattributed;
            return;
        }
        EInd ind = m_expected.front();
        m_expected.pop_front();
        if (old != m_tally.state[ind]) ++m_tally.jumps;
        if (old != now) {
            ++m_tally.changes[ind];
            m_tally.state[ind] = now;
        }
    }
    // The monitor's order: BRK at every event, then CTS, DSR, RING on and off, RLSD for the
    // events that name them; a receive event runs the receive pump, a transmit-empty
    // event the transmit pump.
    void OnEvent(const std::wstring& names) {
        ++m_tally.events;
        auto has = [&](const wchar_t* name) {
            std::wstring padded = names + L" ";
            return padded.find(std::wstring(L" ") + name + L" ") != std::wstring::npos;
        };
        m_expected.push_back(kBrk);
        if (has(L"CTS")) m_expected.push_back(kCts);
        if (has(L"DSR")) m_expected.push_back(kDsr);
        if (has(L"RING")) {
            m_expected.push_back(kRing);
            m_expected.push_back(kRing);
        }
        if (has(L"RLSD")) m_expected.push_back(kRlsd);
        if (has(L"TX")) ++m_tally.changes[kXmt];
    }

    std::mutex m_lock;
    std::map<std::thread::id, std::wstring> m_pending;
    std::deque<EInd> m_expected;
    STally m_tally;
};

CLogWatch g_log;

// What "COM2:" reported to the link, as the board's own account of the line: each event
// mask a wait returned and the modem status read after it on the waiting thread (the
// monitor's snapshot), each wake that had the monitor read alone, and the status read at
// each open, which the lamps show without counting. The indicator
// changes expected at the end are worked out from this with the monitor's rules, so a
// wrong decision in the console cannot match a count it printed itself.
class CLineRecord {
public:
    void OnWait(DWORD mask, std::thread::id waiter) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending = SPending{mask, waiter, false, false};
        m_bPending = true;
        ++m_nWaits;
    }
    // A new open: the link reads the status once before its monitor starts and the lamps
    // show it as the line is, with no count.
    void OnOpen() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bOpening = true;
        m_bPending = false;
    }
    void OnStatus(DWORD status, std::thread::id caller) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bOpening) {
            m_bOpening = false;
            ShowLine(status);
            return;
        }
        if (!m_bPending || caller != m_pending.waiter || m_pending.statusRead) return;
        m_pending.statusRead = true;
        Apply(m_pending.mask, status);
    }
    // A read on the waiting thread after a wake (mask 0) and no status read: the receive
    // step run alone for bytes left in the driver, which toggles RCV as every receive does.
    void OnRead(std::thread::id caller) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bPending || caller != m_pending.waiter || m_pending.statusRead || m_pending.read ||
            m_pending.mask != 0)
            return;
        m_pending.read = true;
        ++m_changes[kRcv];
    }
    std::array<long, kIndicators> Changes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_changes;
    }
    std::array<int, kIndicators> States() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_state;
    }
    long Waits() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nWaits;
    }

private:
    struct SPending {
        DWORD mask;
        std::thread::id waiter;
        bool statusRead;
        bool read;
    };
    void Set(EInd ind, bool on) {
        int now = on ? 1 : 0;
        if (m_state[ind] == now) return;
        m_state[ind] = now;
        ++m_changes[ind];
    }
    void ShowLine(DWORD status) {
        m_state[kDsr] = (status & MS_DSR_ON) != 0 ? 1 : 0;
        m_state[kCts] = (status & MS_CTS_ON) != 0 ? 1 : 0;
        m_state[kRing] = (status & MS_RING_ON) != 0 ? 1 : 0;
        m_state[kRlsd] = (status & MS_RLSD_ON) != 0 ? 1 : 0;
    }
    // The monitor's rules for one event: BRK from the event at every event, then CTS,
    // DSR, RING on and off, RLSD from the status for the events that name them; receive
    // and transmit-empty each toggle their indicator once.
    void Apply(DWORD mask, DWORD status) {
        Set(kBrk, (mask & EV_BREAK) != 0);
        if (mask & EV_CTS) Set(kCts, (status & MS_CTS_ON) != 0);
        if (mask & EV_DSR) Set(kDsr, (status & MS_DSR_ON) != 0);
        if (mask & EV_RING) {
            Set(kRing, true);
            Set(kRing, false);
        }
        if (mask & EV_RLSD) Set(kRlsd, (status & MS_RLSD_ON) != 0);
        if (mask & EV_RXCHAR) ++m_changes[kRcv];
        if (mask & EV_TXEMPTY) ++m_changes[kXmt];
    }

    std::mutex m_lock;
    SPending m_pending{};
    bool m_bPending = false;
    bool m_bOpening = false;
    long m_nWaits = 0;
    std::array<long, kIndicators> m_changes{};
    std::array<int, kIndicators> m_state{};
};

CLineRecord g_record;

// The virtual board's "COM2:" with every answer it gives noted in g_record.
class CRecordedPort final : public wl::IDevice {
public:
    explicit CRecordedPort(std::shared_ptr<wl::IDevice> inner) : m_inner(std::move(inner)) {}
    DWORD Read(void* buffer, DWORD length, DWORD* got) override {
        DWORD result = m_inner->Read(buffer, length, got);
        if (result == ERROR_SUCCESS) g_record.OnRead(std::this_thread::get_id());
        return result;
    }
    DWORD Write(const void* buffer, DWORD length, DWORD* put) override { return m_inner->Write(buffer, length, put); }
    DWORD IoControl(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD* returned) override {
        return m_inner->IoControl(code, in, inLength, out, outLength, returned);
    }
    DWORD GetState(DCB* dcb) override { return m_inner->GetState(dcb); }
    DWORD SetState(const DCB& dcb) override { return m_inner->SetState(dcb); }
    DWORD SetMask(DWORD mask) override { return m_inner->SetMask(mask); }
    DWORD WaitEvent(DWORD* mask) override {
        DWORD result = m_inner->WaitEvent(mask);
        if (result == ERROR_SUCCESS) g_record.OnWait(*mask, std::this_thread::get_id());
        return result;
    }
    DWORD WakeWait() override { return m_inner->WakeWait(); }
    DWORD GetModemStatus(DWORD* status) override {
        DWORD result = m_inner->GetModemStatus(status);
        if (result == ERROR_SUCCESS) g_record.OnStatus(*status, std::this_thread::get_id());
        return result;
    }
    DWORD Escape(DWORD func) override { return m_inner->Escape(func); }
    void Close() override { m_inner->Close(); }

private:
    std::shared_ptr<wl::IDevice> m_inner;
};

class CRecordedDriver final : public wl::IDriver {
public:
    explicit CRecordedDriver(std::shared_ptr<wl::IDriver> inner) : m_inner(std::move(inner)) {}
    DWORD Open(DWORD access, DWORD share, std::shared_ptr<wl::IDevice>* device) override {
        std::shared_ptr<wl::IDevice> inner;
        DWORD result = m_inner->Open(access, share, &inner);
        if (result == ERROR_SUCCESS) {
            g_record.OnOpen();
            *device = std::make_shared<CRecordedPort>(std::move(inner));
        }
        return result;
    }
    std::wstring Description() const override { return m_inner->Description(); }

private:
    std::shared_ptr<wl::IDriver> m_inner;
};

// What the operator thread is doing, for the watchdog's message.
std::atomic<const char*> g_action{"starting"};
std::atomic<long> g_clicks{0};

// What the watchdog prints before its message when the window hangs: the figures so far.
// The counters, indicators and log lines that disagreed with the board's account at the
// end of the run: any makes the run fail.
std::atomic<int> g_nDisagreements{0};

void ReportSoFar(double maxUnansweredMs) {
    std::lock_guard<std::mutex> guard(g_figureLock);
    bool counted = false;
    for (const std::string& line : g_figures) {
        std::fputs(line.c_str(), stdout);
        counted = counted || line.rfind("FIGURE clicks_total ", 0) == 0;
    }
    if (!counted) std::printf("FIGURE clicks_total %ld clicks\n", g_clicks.load());
    std::printf("FIGURE clicks_max_unanswered_ms %.6g ms\n", maxUnansweredMs);
}

// The operator: runs on its own thread while the dialog's modal run goes on; every look
// at or tap on the window is one call run on the user-interface thread.
class COperator {
public:
    COperator(CDiagDlg& dlg, DWORD uiThread, CWatchdog& watchdog, int seconds, unsigned seed)
        : m_dlg(dlg), m_ui(uiThread), m_watchdog(watchdog), m_seconds(seconds), m_rng(seed) {}

    void Run() {
        auto start = Clock::now();
        auto end = start + std::chrono::seconds(m_seconds);
        OnUi([&] { Click(IDC_OPEN); });
        while (Clock::now() < end) {
            Step();
            // The operator's pace: mostly quick taps, now and then a pause, so that the
            // modem's rings (one every 4 s) and calls have time to happen between them.
            int pause = Uniform(0, 99) < 95 ? Uniform(0, 4) : Uniform(20, 200);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        g_action = "closing the port";
        CloseThePort();
        g_action = "checking the counters";
        Check(seconds);
        // The watch ends with the operator's work: the dialog's close takes the inbox
        // down, and a call posted then would never run.
        double maxMs = m_watchdog.MaxUnansweredMs();
        double p99 = m_watchdog.AnsweredPercentileMs(0.99);
        long probes = m_watchdog.Probes();
        m_watchdog.Stop();
        Figure("clicks_max_unanswered_ms", maxMs, "ms");
        Figure("clicks_probe_p99_ms", p99, "ms");
        Figure("clicks_probes", static_cast<double>(probes), "probes");
        g_action = "closing the dialog";
        OnUi([&] { t::ClickCaptionOk(m_dlg.GetSafeHwnd()); });
    }

private:
    void OnUi(const std::function<void()>& call) { wl::SendCallToThread(m_ui, call); }
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    // On the user-interface thread.
    HWND Item(UINT id) { return m_dlg.GetDlgItemHwnd(static_cast<int>(id)); }
    bool IsTicked(UINT id) { return static_cast<CButton*>(m_dlg.GetDlgItem(static_cast<int>(id)))->GetCheck() == BST_CHECKED; }
    void Click(UINT id) {
        t::Click(Item(id));
        ++g_clicks;
    }
    void Type(const std::wstring& text) {
        m_dlg.GetDlgItem(IDC_INPUT)->SetWindowText(L"");
        t::TypeText(Item(IDC_INPUT), text);
        m_nKeys += static_cast<long>(text.size());
    }
    void Xmit() {
        Click(IDC_XMIT);
        ++m_nXmits;
    }

    std::wstring RandomText() {
        static const wchar_t kExtra[] = L"\u00e9\u00ff\u00a0\u20ac";
        std::wstring text;
        int n = Uniform(0, 16);
        for (int i = 0; i < n; ++i) {
            int kind = Uniform(0, 19);
            text += kind == 0 ? kExtra[Uniform(0, 3)] : static_cast<wchar_t>(Uniform(0x20, 0x7E));
        }
        return text;
    }
    std::wstring RandomHex() {
        static const wchar_t kDigits[] = L"0123456789abcdefABCDEF x";
        std::wstring text;
        int n = Uniform(0, 24);
        for (int i = 0; i < n; ++i) text += kDigits[Uniform(0, 23)];
        return text;
    }

    // A command line for the modem, typed as text.
    void SendCommand(const wchar_t* command) {
        OnUi([&] {
            if (IsTicked(IDC_HEX)) Click(IDC_HEX);
            Type(command);
            Xmit();
        });
        ++m_nCommands;
    }

    void PickFromMenu(int button) {
        OnUi([&] {
            ++g_clicks;
            t::TapBarButton(m_dlg.CommandBar().GetSafeHwnd(), button, [&](const t::ShownMenu& menu) {
                int n = static_cast<int>(menu.items.size());
                if (n == 0 || Uniform(0, 9) == 0) return -1;  // looked, and dismissed it
                ++g_clicks;
                if (button != 0) return Uniform(0, n - 1);
                // The port menu lists the host's serial ports too; a bench must not write
                // to real hardware, so it picks among the virtual board's devices, mostly
                // the modem line.
                std::vector<int> board;
                int modem = -1;
                for (int i = 0; i < n; ++i) {
                    if (menu.items[static_cast<std::size_t>(i)].rfind(L"/", 0) == 0) continue;
                    board.push_back(i);
                    if (menu.items[static_cast<std::size_t>(i)] == L"COM2:") modem = i;
                }
                if (modem >= 0 && Uniform(0, 9) < 8) return modem;
                return board.empty() ? -1 : board[static_cast<std::size_t>(Uniform(0, static_cast<int>(board.size()) - 1))];
            });
        });
        ++m_nMenus;
    }

    void TapCell() {
        OnUi([&] {
            CBitPanel* panel = Uniform(0, 1) ? m_dlg.Panel1() : m_dlg.Panel2();
            HWND cell = panel->Cell(Uniform(0, 31)).GetSafeHwnd();
            if (Uniform(0, 4) == 0) {
                t::TapAndHold(cell, POINT{3, 3});
            } else {
                t::Tap(cell, POINT{3, 3});
            }
            ++g_clicks;
        });
    }

    // One operator action, chosen by weight. "open" is seldom unticked but soon ticked
    // again, so that the line is mostly open and the modem has a listener.
    void Step() {
        bool open = true;
        OnUi([&] { open = IsTicked(IDC_OPEN); });
        ++m_nSteps;
        m_nOpenSteps += open ? 1 : 0;
        struct SRow {
            const char* name;
            int weight;
            std::function<void()> run;
        };
        auto box = [&](UINT id) { return [this, id] { OnUi([&] { Click(id); }); }; };
        const SRow rows[] = {
            {"open", open ? 1 : 40, box(IDC_OPEN)},
            {"DTR", 6, box(IDC_DTR)},
            {"RTS", 6, box(IDC_RTS)},
            {"BRK", 6, box(IDC_BRK)},
            {"IR", 3, box(IDC_IR)},
            {"Hex", 3, box(IDC_HEX)},
            {"Ril", 3, box(IDC_RIL)},
            {"GSM", 1, box(IDC_GSM)},
            {"Mode", 3, box(IDC_MODE)},
            {"mem", 3, box(IDC_MEM)},
            {"Dbg", 2, box(IDC_DBG)},
            {"com", 3, box(IDC_COM)},
            {"bits", 3, box(IDC_BITS)},
            {"an indicator", 2, [this] { OnUi([&] { Click(kIndTable[Uniform(0, kIndicators - 1)].indicator); }); }},
            {"xmit text", 8, [this] { OnUi([&] { Type(RandomText()); Xmit(); }); }},
            {"xmit hex", 5, [this] { OnUi([&] { if (!IsTicked(IDC_HEX)) Click(IDC_HEX); Type(RandomHex()); Xmit(); }); }},
            {"xmit as it is", 3, [this] { OnUi([&] { Xmit(); }); }},
            {"ATD123;", 4, [this] { SendCommand(L"ATD123;"); }},
            {"AT+WRING", 4, [this] { SendCommand(L"AT+WRING"); }},
            {"ATA", 4, [this] { SendCommand(L"ATA"); }},
            {"ATH", 3, [this] { SendCommand(L"ATH"); }},
            {"AT", 2, [this] { SendCommand(L"AT"); }},
            {"DTR dropped and raised", 3, [this] { PressTwice(IDC_DTR, 0, 50); }},
            {"GSM off and on", 1, [this] { PressTwice(IDC_GSM, 50, 600); }},
            {"port menu", 1, [this] { PickFromMenu(0); }},
            {"speed menu", 2, [this] { PickFromMenu(1); }},
            {"bits menu", 2, [this] { PickFromMenu(2); }},
            {"a bit cell", 4, [this] { TapCell(); }},
        };
        int total = 0;
        for (const SRow& row : rows) total += row.weight;
        int pick = Uniform(0, total - 1);
        for (const SRow& row : rows) {
            if (pick < row.weight) {
                g_action = row.name;
                row.run();
                return;
            }
            pick -= row.weight;
        }
    }

    // Two taps on a box with the operator's pause between them.
    void PressTwice(UINT id, int minPauseMs, int maxPauseMs) {
        OnUi([&] { Click(id); });
        std::this_thread::sleep_for(std::chrono::milliseconds(Uniform(minPauseMs, maxPauseMs)));
        OnUi([&] { Click(id); });
    }

    // Unticking "open" always closes the link; a link kept open by choosing its port
    // again shows "open" unticked, so an unticked box is ticked first.
    void CloseThePort() {
        OnUi([&] {
            if (!IsTicked(IDC_OPEN)) Click(IDC_OPEN);
            Click(IDC_OPEN);
            t::RunPendingEvents();
        });
    }

    void Check(double seconds) {
        std::array<long, kIndicators> counters{};
        std::array<int, kIndicators> shown{};
        std::size_t rows = 0;
        OnUi([&] {
            for (int i = 0; i < kIndicators; ++i) {
                CString text;
                m_dlg.GetDlgItem(static_cast<int>(kIndTable[i].counter))->GetWindowText(text);
                counters[static_cast<std::size_t>(i)] = std::wcstol(text, nullptr, 10);
                auto* ind = static_cast<CButton*>(m_dlg.GetDlgItem(static_cast<int>(kIndTable[i].indicator)));
                shown[static_cast<std::size_t>(i)] = ind->GetState() == static_cast<UINT>(BST_PUSHED) ? 1 : 0;
            }
            rows = static_cast<std::size_t>(static_cast<CListBox*>(m_dlg.GetDlgItem(IDC_OUTPUT))->GetCount());
        });
        CLogWatch::STally tally = g_log.Tally();
        tally.changes[kXmt] += m_nXmits;  // each "xmit" runs the transmit pump once
        // What the board reported, by the monitor's rules: the expectation.
        std::array<long, kIndicators> expected = g_record.Changes();
        std::array<int, kIndicators> expectedStates = g_record.States();
        expected[kXmt] += m_nXmits;
        int counterMismatches = 0, stateMismatches = 0, logDisagreements = 0;
        long changes = 0;
        for (int i = 0; i < kIndicators; ++i) {
            auto k = static_cast<std::size_t>(i);
            // A toggled indicator is pushed after an odd number of toggles.
            int expectedState = i == kRcv || i == kXmt ? static_cast<int>(expected[k] % 2) : expectedStates[k];
            if (counters[k] != expected[k]) {
                ++counterMismatches;
                std::fprintf(stderr, "bench_clicks: counter %s shows %ld, the board's events call for %ld changes\n",
                             kIndTable[i].name, counters[k], expected[k]);
            }
            if (tally.changes[k] != expected[k]) {
                ++logDisagreements;
                std::fprintf(stderr, "bench_clicks: the log tells %ld changes of %s, the board's events %ld\n",
                             tally.changes[k], kIndTable[i].name, expected[k]);
            }
            if (shown[k] != expectedState) {
                ++stateMismatches;
                std::fprintf(stderr, "bench_clicks: indicator %s shows %d, its changes leave %d\n", kIndTable[i].name,
                             shown[k], expectedState);
            }
            changes += expected[k];
        }
        Figure("clicks_seconds", seconds, "s");
        Figure("clicks_total", static_cast<double>(g_clicks.load()), "clicks");
        Figure("clicks_per_s", static_cast<double>(g_clicks.load()) / seconds, "clicks/s");
        Figure("clicks_keys_typed", static_cast<double>(m_nKeys), "keys");
        Figure("clicks_xmits", static_cast<double>(m_nXmits), "xmits");
        Figure("clicks_modem_commands", static_cast<double>(m_nCommands), "commands");
        Figure("clicks_menu_picks", static_cast<double>(m_nMenus), "menus");
        // How much of the run the operator had the line open: the modem hears only then.
        Figure("clicks_open_share", m_nSteps ? 100.0 * static_cast<double>(m_nOpenSteps) / static_cast<double>(m_nSteps) : 0,
               "%");
        Figure("clicks_line_events", static_cast<double>(tally.events), "events");
        Figure("clicks_indicator_changes", static_cast<double>(changes), "changes");
        for (EInd i : {kBrk, kCts, kDsr, kRing, kRlsd}) {
            std::string name = std::string("clicks_changes_") + kIndTable[i].name;
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            Figure(name.c_str(), static_cast<double>(expected[static_cast<std::size_t>(i)]), "changes");
        }
        Figure("clicks_board_waits", static_cast<double>(g_record.Waits()), "waits");
        g_nDisagreements.store(counterMismatches + stateMismatches + logDisagreements);
        Figure("clicks_counter_mismatches", counterMismatches, "counters");
        Figure("clicks_log_disagreements", logDisagreements, "indicators");
        Figure("clicks_indicator_state_mismatches", stateMismatches, "indicators");
        // An indicator line no event line explains, or one that finds its indicator in a
        // state its earlier lines did not leave (a tap on the disabled indicator moved it).
        Figure("clicks_unexplained_indicator_lines",
               static_cast<double>(tally.unattributed + tally.jumps + static_cast<long>(tally.leftExpected)), "lines");
        Figure("clicks_error_lines", static_cast<double>(tally.errorLines), "lines");
        Figure("clicks_wait_failures", static_cast<double>(tally.waitFailures), "lines");
        Figure("clicks_list_rows", static_cast<double>(rows), "rows");
        Figure("clicks_rss_MB", RssMB(), "MB");
        struct stat st{};
        std::string comLog = std::string(std::getenv("WRENLINE_ROOT")) + "/com.log";
        Figure("clicks_received_bytes", stat(comLog.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0, "bytes");
    }

    CDiagDlg& m_dlg;
    DWORD m_ui;
    CWatchdog& m_watchdog;
    int m_seconds;
    std::mt19937 m_rng;
    long m_nKeys = 0;
    long m_nXmits = 0;
    long m_nCommands = 0;
    long m_nMenus = 0;
    long m_nSteps = 0;
    long m_nOpenSteps = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) seconds = 60;
    unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)) : std::random_device{}();
    auto root = std::filesystem::temp_directory_path() / ("wl-bench-clicks-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("WRENLINE_ROOT", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The offscreen platform warns at every popup menu that it can neither raise a window
    // nor grab the keyboard; thousands of menus would bury anything else. Errors still show.
    setenv("QT_LOGGING_RULES", "default.warning=false", 0);
    // The debugger output is read here instead of going to standard error, which would
    // not keep up with it.
    wl::SetDebugOutputSink([](const wchar_t* text) { g_log.Feed(text); });
    std::printf("bench_clicks: %d s, seed %u\n", seconds, seed);
    std::fflush(stdout);

    wl::InstallVirtualBoard();

    wl::InstallHostPorts();
    // The board's modem line, with what it reports to the link noted on the way.
    wl::RegisterDriver(L"COM2:", std::make_shared<CRecordedDriver>(wl::FindDriver(L"COM2:")));
    std::thread operatorThread;
    std::unique_ptr<CWatchdog> watchdog;
    t::OnModalDialogShown([&](CDialog* dialog) {
        DWORD ui = GetCurrentThreadId();
        auto* dlg = static_cast<CDiagDlg*>(dialog);
        watchdog = std::make_unique<CWatchdog>("bench_clicks", ui, std::chrono::seconds(seconds + 60), ReportSoFar,
                                               [] { return std::string("last action: ") + g_action.load(); });
        CWatchdog* watch = watchdog.get();
        operatorThread = std::thread([=] { COperator(*dlg, ui, *watch, seconds, seed).Run(); });
    });
    char* args[] = {argv[0], nullptr};
    int code = wl::ui::RunApplication(1, args);
    if (operatorThread.joinable()) operatorThread.join();
    if (code == 0 && g_nDisagreements.load() != 0) {
        std::fprintf(stderr, "bench_clicks: %d disagreement(s) with the board's account of the line\n",
                     g_nDisagreements.load());
        code = 1;
    }
    watchdog.reset();
    wl::SetDebugOutputSink({});
    std::filesystem::remove_all(root);
    return code;
}
