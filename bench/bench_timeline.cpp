// The line timeline's figures.
//  - timeline_frame_p99_ms_1M: the paint time of one frame of the timeline over a
//    capture journal holding a million events, zoomed out to the whole journal and
//    zoomed in to half a microsecond a column, panning a little between frames; the
//    view draws one interval per pixel column, so this stays far under a frame (16 ms).
//  - timeline_feed_1M_ms: the time to turn those million records into the model.
//  - timeline_vcd_1M_ms: a value change dump of that model, written on its worker, and
//    timeline_window_answer_ms_during_vcd: the longest the pane's thread keeps a timer
//    of its own waiting meanwhile.
//  - timeline_ring_pulse_ms: the width of the virtual modem's RING pulse (1 s every 4 s)
//    as the timeline measures it, through the real console on the virtual board: the
//    dialog, the link, the journal every link reports to, and the timeline's feed.
// Prints FIGURE <name> <value> <unit> lines.
#include "bench_answer.h"
#include "bench_common.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "live_session.h"
#include "platform/core/comm.h"
#include "timeline/journal_feed.h"
#include "timeline/timeline_pane.h"
#include "timeline/timeline_view.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace wl::timeline;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 1000000;
constexpr int kFrames = 200;
constexpr int kPulses = 3;

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(i, values.size() - 1)];
}

// A million records of a busy line: line events moving every input line, control-line
// changes, and received and sent blocks between them.
void FillJournal(wl::capture::CJournal& journal) {
    const std::uint8_t text[] = "\r\n+CSQ: 18,99\r\n\r\nOK\r\n";
    for (int i = 0; i < kEvents; ++i) {
        switch (i % 5) {
        case 0: journal.AppendLineEvent(EV_CTS | EV_DSR, (i / 5) % 2 ? MS_CTS_ON | MS_DSR_ON : MS_DSR_ON); break;
        case 1: journal.AppendData(wl::capture::ERecordKind::Received, text, sizeof text - 1); break;
        case 2: journal.AppendLineEvent(EV_RING | EV_RLSD, (i / 5) % 3 ? MS_RING_ON : MS_RLSD_ON); break;
        case 3: journal.AppendControlLine(wl::capture::EControlLine::Dtr, (i / 5) % 2 == 0, true); break;
        default: journal.AppendData(wl::capture::ERecordKind::Transmitted, text, 4); break;
        }
    }
}

// A dump of the whole model from the pane, as its VCD button writes it.
void DumpFigures(const CLineModel& model) {
    CTimelinePane pane(&model);
    pane.resize(1280, 400);
    pane.show();
    QApplication::processEvents();
    const QString path = QString::fromStdString(
        (std::filesystem::temp_directory_path() / ("wl-bench-timeline-" + std::to_string(getpid()) + ".vcd")).string());
    double answerMs = 0;
    const double dumpMs = wlbench::WhileAnswering([&] { pane.Export(CTimelinePane::EExport::Vcd, path); },
                                                  [&] { return pane.IsExporting(); }, answerMs);
    if (!pane.ExportText().startsWith("Saved")) std::printf("bench_timeline: %s\n", pane.ExportText().toUtf8().constData());
    std::filesystem::remove(path.toStdString());
    wlbench::Figure("timeline_vcd_1M_ms", dumpMs, "ms");
    wlbench::Figure("timeline_window_answer_ms_during_vcd", answerMs, "ms");
}

double FrameMs(CTimelineView& view) {
    auto start = Clock::now();
    view.repaint();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void FrameFigures() {
    wl::capture::CJournal journal(std::size_t{512} << 20);
    FillJournal(journal);
    CLineModel model;
    CJournalFeed feed(journal, model);
    auto start = Clock::now();
    wl::capture::CJournalSnapshot snapshot = journal.Snapshot();
    wl::capture::SRecord last;
    snapshot.Read(snapshot.End() - 1, last);
    feed.Update(last.m_tUs);
    wlbench::Figure("timeline_feed_1M_ms", std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                    "ms");
    if (feed.Applied() != static_cast<std::uint64_t>(kEvents)) std::printf("bench_timeline: only %llu records fed\n",
                                                                              static_cast<unsigned long long>(feed.Applied()));

    CTimelineView view(&model);
    view.resize(1280, view.sizeHint().height());
    view.show();
    QApplication::processEvents();
    view.ModelChanged();
    std::vector<double> out;
    for (int i = 0; i < kFrames; ++i) {
        view.SetCursor(model.First() + (model.Last() - model.First()) * i / kFrames);
        out.push_back(FrameMs(view));
    }
    std::vector<double> in;
    double middle = static_cast<double>(model.First() + model.Last()) / 2;
    view.SetView(middle, 0.5);
    for (int i = 0; i < kFrames; ++i) {
        view.PanByColumns(37);
        in.push_back(FrameMs(view));
    }
    double p99Out = Percentile(out, 0.99);
    double p99In = Percentile(in, 0.99);
    wlbench::Figure("timeline_frame_p99_ms_1M_zoomed_out", p99Out, "ms");
    wlbench::Figure("timeline_frame_p99_ms_1M_zoomed_in", p99In, "ms");
    wlbench::Figure("timeline_frame_p99_ms_1M", std::max(p99Out, p99In), "ms");
    wlbench::Figure("timeline_model_bytes_per_event", static_cast<double>(model.MemoryBytes()) / kEvents, "B");
    DumpFigures(model);
}

int RingFigures() {
    wltest::CLiveSession session;
    bool complete = false;
    session.Run([&](CDiagDlg& dlg) {
        session.Click(dlg, IDC_OPEN);
        session.Send(dlg, L"AT+WRING");
        complete = session.RunUntil([&] { return session.RiPulseWidths().size() >= kPulses; }, 20000);
    });
    std::vector<Micros> widths = session.RiPulseWidths();
    if (!complete || widths.empty()) {
        std::printf("bench_timeline: the timeline saw %zu RI pulses, not %d\n", widths.size(), kPulses);
        return 1;
    }
    double sum = 0;
    double worst = static_cast<double>(widths.front()) / 1000.0;
    for (Micros w : widths) {
        double ms = static_cast<double>(w) / 1000.0;
        sum += ms;
        if (std::fabs(ms - 1000.0) > std::fabs(worst - 1000.0)) worst = ms;
    }
    // To the microsecond the journal keeps, which the shared four digits would round off.
    std::printf("FIGURE timeline_ring_pulse_ms %.3f ms\n", sum / static_cast<double>(widths.size()));
    std::printf("FIGURE timeline_ring_pulse_ms_worst %.3f ms\n", worst);
    std::printf("FIGURE timeline_ring_pulses %zu pulses\n", widths.size());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The console's start-up makes the user-interface thread; the frames are drawn on it.
    int code = RingFigures();
    FrameFigures();
    return code;
}
