// The picture of the timeline in the README: a live session on the virtual board (the
// port opened, DTR raised, a call dialled and hung up, AT+WRING ringing three times, the
// call answered, DTR dropped to hang up), drawn by the Timeline tab of the capture window
// from the session's journal, with the markers on the first ring's RI pulse.
//     timeline_screenshot <out.png>
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "live_session.h"
#include "viewer/capture_window.h"
#include "timeline/timeline_pane.h"
#include "timeline/capture_tab.h"
#include "timeline/timeline_tab.h"
#include "timeline/timeline_view.h"

#include <QApplication>
#include <QTabWidget>
#include <QPixmap>

#include <cstdio>

using wl::timeline::CLineModel;
using wl::timeline::CTimelineTab;
using wl::timeline::CTimelineView;
using wl::timeline::ETrace;
using wl::timeline::Micros;
using Level = wl::timeline::ELevel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: timeline_screenshot <out.png>\n");
        return 2;
    }
    wltest::CLiveSession session;
    CLineModel& model = session.Model();
    auto dcd = [&](Level level) { return [&model, level] { return model.LevelAt(ETrace::Dcd, model.Last()) == level; }; };
    session.Run([&](CDiagDlg& dlg) {
        session.Click(dlg, IDC_OPEN);
        session.RunFor(300);
        session.Click(dlg, IDC_DTR);
        session.RunFor(400);
        session.Send(dlg, L"ATD5551234;");
        session.RunUntil(dcd(Level::High), 5000);
        session.RunFor(600);
        session.Send(dlg, L"ATH");
        session.RunUntil(dcd(Level::Low), 5000);
        session.RunFor(400);
        session.Send(dlg, L"AT+WRING");
        session.RunUntil([&] { return session.RiPulseWidths().size() >= 3; }, 15000);
        session.RunFor(500);
        session.Send(dlg, L"ATA");
        session.RunUntil(dcd(Level::High), 5000);
        session.RunFor(1500);
        session.Click(dlg, IDC_DTR);
        session.RunUntil(dcd(Level::Low), 5000);
        session.RunFor(700);
    });

    // The capture window as the program opens it, its Timeline tab in front.
    wl::viewer::CCaptureWindow window(session.Journal());
    wl::timeline::AddTimelineTab(window);
    window.resize(900, 520);
    window.show();
    auto* tabs = window.findChild<QTabWidget*>();
    tabs->setCurrentIndex(tabs->count() - 1);
    QApplication::processEvents();
    auto& tab = *static_cast<CTimelineTab*>(tabs->currentWidget());
    tab.Update();
    // The first view, as the tab opens: the session's activity across the width.
    CTimelineView* view = tab.Pane().View();
    Micros rise = 0;
    Micros fall = 0;
    if (model.EdgeAfter(ETrace::Ri, model.First(), &rise) && model.EdgeAfter(ETrace::Ri, rise, &fall)) {
        // The first RI rise after its initial level, and its fall.
        if (model.LevelAt(ETrace::Ri, rise) != Level::High) {
            rise = fall;
            model.EdgeAfter(ETrace::Ri, rise, &fall);
        }
        view->SetMarker(0, rise);
        view->SetMarker(1, fall);
        view->SetCurrentTrace(static_cast<int>(ETrace::Ri));
        view->SetCursor((rise + fall) / 2);
    }
    QApplication::processEvents();
    bool saved = window.grab().save(argv[1]);
    std::printf("%s\n", tab.Pane().ReadingText().toStdString().c_str());
    return saved ? 0 : 1;
}
