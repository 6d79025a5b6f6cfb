// Figures of the capture: the whole program (offscreen, a pseudo-terminal bound as
// "COM2:", the journal on every link as start-up wires it) flooded with 10 MB of modem
// text with the capture window closed and open and following, in turn; then, on
// the window's thread, a million captured lines searched, scrolled and weighed.
//     bench_capture [flood bytes]
// Prints FIGURE <name> <value> <unit> lines:
//   capture_rx_closed_MBps, capture_rx_open_MBps  receive rates, window closed and open
//   capture_rx_ratio           the mean rate open over the mean rate closed
//   capture_lost_records       records of the open flood missing from the journal or rows
//   capture_lost_bytes         bytes of the open flood missing or changed in the rows
//   capture_bytes_per_line     journal memory per 40-character line, one read per line
//   capture_search_1M_ms       a text search over a million captured lines, in slices
//   capture_search_hex_1M_ms   the same as a hex byte sequence
//   capture_window_answer_ms_during_search  the longest the window keeps a timer of its
//                              own waiting while that search runs
//   capture_save_1M_ms         a save of the million lines as text with times
//   capture_window_answer_ms_during_save    the same while that save runs on its worker
//   capture_copy_1M_ms         a copy of the million lines (all selected) to the clipboard
//   capture_window_answer_ms_during_copy    the same while that copy runs on its worker
//   capture_scroll_frame_p99_ms, _max_ms  paint time of a frame scrolling those lines
#include "bench_answer.h"
#include "bench_common.h"
#include "capture/journal.h"
#include "capture/link_recorder.h"
#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "platform/core/kernel.h"
#include "platform/host/install.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog_actions.h"
#include "platform/ui/testing.h"
#include "platform/virtual/install.h"
#include "support/pty_pair.h"
#include "viewer/capture_formats.h"
#include "viewer/capture_launcher.h"
#include "viewer/capture_view.h"
#include "viewer/capture_window.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

[[noreturn]] void Fail(const char* what) {
    std::printf("bench_capture: FAILED: %s\n", what);
    std::fflush(stdout);
    _exit(1);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The operator's side, on its own thread while the dialog's modal run goes on.
class CBench {
public:
    CBench(CDiagDlg& dlg, DWORD ui, wltest::PtyPair& pty, wl::capture::CJournal& journal, wl::viewer::CCaptureLauncher& launcher,
           std::size_t flood)
        : m_dlg(dlg), m_ui(ui), m_pty(pty), m_journal(journal), m_launcher(launcher), m_nFlood(flood),
          m_comLog(std::filesystem::path(std::getenv("WRENLINE_ROOT")) / "com.log") {}

    void Run() {
        OnUi([&] {
            t::Click(m_dlg.GetDlgItemHwnd(IDC_OPEN));
            // The list's own log lines would be measured with the data; the capture is what
            // this measures, so "Dbg" is unticked.
            if (static_cast<CButton*>(m_dlg.GetDlgItem(IDC_DBG))->GetCheck() == BST_CHECKED)
                t::Click(m_dlg.GetDlgItemHwnd(IDC_DBG));
        });
        const std::string data = ModemText(m_nFlood);
        // Closed and open in turn, three and two runs, so that a machine's busy spell
        // weighs on both sides of the ratio alike.
        double closed = Flood(data);
        OnUi([&] { m_launcher.Open(); });
        const std::uint64_t firstRecord = m_journal.RecordCount();
        double open = Flood(data);
        CountLost(data, firstRecord);
        OnUi([&] { m_launcher.Window()->close(); });
        closed += Flood(data);
        OnUi([&] { m_launcher.Open(); });
        open += Flood(data);
        OnUi([&] { m_launcher.Window()->close(); });
        closed += Flood(data);
        Figure("capture_rx_closed_MBps", closed / 3, "MB/s");
        Figure("capture_rx_open_MBps", open / 2, "MB/s");
        Figure("capture_rx_ratio", (open / 2) / (closed / 3), "");
        OnUi([&] { MillionLines(); });
        OnUi([&] { t::ClickCaptionOk(m_dlg.GetSafeHwnd()); });
    }

private:
    void OnUi(const std::function<void()>& call) { wl::SendCallToThread(m_ui, call); }

    std::uintmax_t ComLogSize() const {
        struct stat st {};
        return stat(m_comLog.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    }

    // The rate in MB/s from the first byte written to the last in "\com.log".
    double Flood(const std::string& data) {
        const std::uintmax_t before = ComLogSize();
        const auto start = Clock::now();
        std::thread writer([&] { m_pty.WriteMaster(data); });
        const auto deadline = start + std::chrono::seconds(600);
        while (ComLogSize() < before + data.size()) {
            if (Clock::now() > deadline) Fail("a flood did not reach \\com.log within 600 s");
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // the measured program runs meanwhile
        }
        const auto done = Clock::now();
        writer.join();
        return static_cast<double>(data.size()) / 1e6 / std::chrono::duration<double>(done - start).count();
    }

    // What of the flood the journal and the window's rows hold: every received record
    // from the flood's first on, and the rows' received bytes, against the data.
    void CountLost(const std::string& data, std::uint64_t firstRecord) {
        std::uint64_t lostRecords = 0;
        std::size_t lostBytes = 0;
        OnUi([&] {
            wl::viewer::CCaptureWindow& window = *m_launcher.Window();
            window.Refresh();
            const wl::capture::CJournalSnapshot view = m_journal.Snapshot();
            if (view.Begin() > firstRecord) lostRecords += view.Begin() - firstRecord;
            std::string journalBytes;
            view.ForEach(firstRecord, view.End(), [&](const wl::capture::SRecord& r) {
                if (r.m_eKind == wl::capture::ERecordKind::Received) journalBytes.append(r.m_bytes.begin(), r.m_bytes.end());
                return true;
            });
            // The rows that hold the flood: the first may also hold the end of the run before.
            wl::viewer::CCaptureRows& rows = window.Rows();
            std::uint64_t firstRow = rows.End();
            while (firstRow > rows.Begin() && rows.At(firstRow - 1).m_qwRecord >= firstRecord) --firstRow;
            if (firstRow > rows.Begin()) --firstRow;
            std::string rowBytes = wl::viewer::FormatRows(rows, 0, wl::viewer::ERowFormat::RawReceived, firstRow, rows.End());
            if (rowBytes.size() > data.size()) rowBytes.erase(0, rowBytes.size() - data.size());
            if (rows.End() > 0 && rows.At(rows.End() - 1).m_qwRecord + 1 < view.End()) ++lostRecords;
            lostBytes = std::max(Differences(data, journalBytes), Differences(data, rowBytes));
        });
        Figure("capture_lost_records", static_cast<double>(lostRecords), "records");
        Figure("capture_lost_bytes", static_cast<double>(lostBytes), "bytes");
    }

    // A million lines of 40 characters with their line end, each read on its own (the
    // dearest case for the journal), then searched and scrolled in a window of their own.
    void MillionLines() {
        constexpr int kLines = 1'000'000;
        wl::capture::CJournal journal(std::size_t{512} << 20);
        std::string line = "+CSQ: 18,99 0123456789abcdefghijklmnopqr";  // 40 characters
        line += "\r\n";
        std::mt19937 random(11);
        for (int i = 0; i < kLines; ++i) {
            line[7] = static_cast<char>('0' + random() % 10);
            journal.AppendData(wl::capture::ERecordKind::Received, reinterpret_cast<const std::uint8_t*>(line.data()),
                               line.size());
        }
        Figure("capture_bytes_per_line", static_cast<double>(journal.MemoryBytes()) / kLines, "B");

        wl::viewer::CCaptureWindow window(journal);
        window.resize(900, 700);
        window.show();
        window.Refresh();
        t::RunPendingEvents();

        // A search runs in slices on the window's thread: how long the whole search takes,
        // and the longest the window leaves a timer of its own waiting meanwhile.
        double answerMs = 0;
        const double searchMs = WhileAnswering([&] { window.SetQuery("no such text", false); },
                                               [&] { return window.IsSearching(); }, answerMs);
        Figure("capture_search_1M_ms", searchMs, "ms");
        Figure("capture_window_answer_ms_during_search", answerMs, "ms");
        Figure("capture_search_hex_1M_ms",
               WhileAnswering([&] { window.SetQuery("0d 0a 4f", true); }, [&] { return window.IsSearching(); }, answerMs),
               "ms");
        window.SetQuery("18,99", false);  // every row marked while scrolling
        while (window.IsSearching()) QApplication::processEvents();

        // A save of the whole capture runs on a worker: the window's answer meanwhile.
        const std::string saved = (std::filesystem::temp_directory_path() /
                                   ("wl-bench-capture-save-" + std::to_string(getpid()) + ".txt")).string();
        const double saveMs = WhileAnswering(
            [&] { window.StartSave(QString::fromStdString(saved), false, wl::viewer::ESaveFormat::TextWithTimes); },
            [&] { return window.IsSaving(); }, answerMs);
        std::filesystem::remove(saved);
        Figure("capture_save_1M_ms", saveMs, "ms");
        Figure("capture_window_answer_ms_during_save", answerMs, "ms");

        // So does a copy of every row; the clipboard is set when it is whole.
        window.View().SelectAll();
        const double copyMs = WhileAnswering([&] { window.CopySelection(false); }, [&] { return window.IsCopying(); }, answerMs);
        if (QApplication::clipboard()->text().size() < kLines) Fail("the copy of every row is not on the clipboard");
        Figure("capture_copy_1M_ms", copyMs, "ms");
        Figure("capture_window_answer_ms_during_copy", answerMs, "ms");
        QApplication::clipboard()->clear();

        wl::viewer::CCaptureView& view = window.View();
        view.SetFollow(false);
        QScrollBar* bar = view.verticalScrollBar();
        std::vector<double> frames;
        std::mt19937 jumps(5);
        for (int i = 0; i < 600; ++i) {
            // Line steps, page steps and long jumps, as a wheel, the keys and the thumb move it.
            const int kind = i % 3;
            const int step = kind == 0 ? 3 : kind == 1 ? bar->pageStep() : static_cast<int>(jumps() % 100000);
            bar->setValue((bar->value() + step) % std::max(1, bar->maximum()));
            const auto before = Clock::now();
            view.viewport()->repaint();
            frames.push_back(Ms(Clock::now() - before));
        }
        std::sort(frames.begin(), frames.end());
        Figure("capture_scroll_frame_p99_ms", frames[frames.size() * 99 / 100], "ms");
        Figure("capture_scroll_frame_max_ms", frames.back(), "ms");
        window.close();
    }

    CDiagDlg& m_dlg;
    DWORD m_ui;
    wltest::PtyPair& m_pty;
    wl::capture::CJournal& m_journal;
    wl::viewer::CCaptureLauncher& m_launcher;
    std::size_t m_nFlood;
    std::filesystem::path m_comLog;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t flood = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 10'000'000;
    auto root = std::filesystem::temp_directory_path() / ("wl-bench-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("WRENLINE_ROOT", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    // The debugger output goes nowhere: a terminal would not keep up with it.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;

    wl::InstallVirtualBoard();
    wl::InstallHostPorts();
    wltest::PtyPair pty(L"COM2:");
    if (!pty.Ok()) return 1;

    // As start-up wires the capture.
    wl::capture::CJournal journal;
    wl::capture::CLinkRecorder recorder(journal);
    g_pLinkObserver = &recorder;
    wl::viewer::CCaptureLauncher launcher(journal);
    wl::ui::RegisterDialogAction({L"capture", L"Ctrl+Shift+C", [&launcher] { launcher.Open(); }});

    std::thread driver;
    t::OnModalDialogShown([&](CDialog* dialog) {
        DWORD ui = GetCurrentThreadId();
        auto* dlg = static_cast<CDiagDlg*>(dialog);
        driver = std::thread([=, &pty, &journal, &launcher] { CBench(*dlg, ui, pty, journal, launcher, flood).Run(); });
    });
    char* args[] = {argv[0], nullptr};
    int code = wl::ui::RunApplication(1, args);
    if (driver.joinable()) driver.join();
    g_pLinkObserver = nullptr;
    std::filesystem::remove_all(root);
    return code;
}
