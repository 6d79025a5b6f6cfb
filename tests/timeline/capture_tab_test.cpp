// The timeline as a tab of the capture window: its place among the tabs, and the links
// both ways between the timeline's cursor and the capture's rows.

#include "capture/journal.h"
#include "platform/core/comm.h"
#include "platform/ui/testing.h"
#include "support/bound.h"
#include "timeline/capture_tab.h"
#include "timeline/timeline_pane.h"
#include "timeline/timeline_tab.h"
#include "timeline/timeline_view.h"
#include "viewer/capture_view.h"
#include "viewer/capture_window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace wl::timeline {
namespace {

class CaptureTab : public testing::Test {
protected:
    static void SetUpTestSuite() { ui::testing::StartOffscreen(); }

    CaptureTab() {
        const std::uint8_t ok[] = {'\r', '\n', 'O', 'K', '\r', '\n'};
        journal.AppendOpen("COM2:");
        journal.AppendControlLine(wl::capture::EControlLine::Dtr, true, true);
        for (int i = 0; i < 40; ++i) {
            journal.AppendData(wl::capture::ERecordKind::Received, ok, sizeof ok);
            journal.AppendLineEvent(EV_CTS, i % 2 ? MS_CTS_ON : 0);
        }
        wl::capture::CJournalSnapshot snapshot = journal.Snapshot();
        snapshot.ForEach(snapshot.Begin(), snapshot.End(), [&](const wl::capture::SRecord& r) {
            times.push_back(r.m_tUs);
            return true;
        });
        window.resize(900, 600);
        AddTimelineTab(window);
        window.show();
        window.Refresh();
        tabs = window.findChild<QTabWidget*>();
        view = window.findChild<CTimelineView*>();
    }

    void ShowTimeline() {
        tabs->setCurrentIndex(tabs->count() - 1);
        ui::testing::RunPendingEvents();
        view->SetView(static_cast<double>(times.front()), 1.0);
    }

    wl::capture::CJournal journal;
    std::vector<Micros> times;
    wl::viewer::CCaptureWindow window{journal};
    QTabWidget* tabs = nullptr;
    CTimelineView* view = nullptr;
};

TEST_F(CaptureTab, TheTimelineIsATabOfTheCaptureWindow) {
    ASSERT_NE(tabs, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->count() - 1), "Timeline");
    ShowTimeline();
    EXPECT_EQ(view->CursorReading().rfind("No cursor", 0), 0u) << view->CursorReading();
    EXPECT_FALSE(view->grab().isNull());
}

// A click moves the rows to its time without leaving the timeline; Enter turns to them.
TEST_F(CaptureTab, AClickOnTheTimelineFindsTheRowsAtItsTime) {
    ShowTimeline();
    Micros target = times[20];
    int x = static_cast<int>(std::ceil(view->XAtTime(static_cast<double>(target))));
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(x, view->TraceRect(0).center().y()));
    ASSERT_TRUE(view->Cursor().has_value());
    wl::viewer::CCaptureView& rows = window.View();
    EXPECT_EQ(window.Rows().At(rows.CurrentRow()).m_qwRecord, journal.Snapshot().FindTime(*view->Cursor()))
        << "the current row is the first record at or after the time clicked";
    EXPECT_EQ(tabs->currentIndex(), tabs->count() - 1) << "a click keeps the timeline in front";
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_NE(tabs->currentIndex(), tabs->count() - 1) << "Enter shows the rows";
}

TEST_F(CaptureTab, ARowSelectedShowsItsPlaceOnTheTimeline) {
    ShowTimeline();
    wl::viewer::CCaptureView& rows = window.View();
    std::uint64_t last = window.Rows().End() - 1;
    rows.SelectRow(last, false);
    ASSERT_TRUE(view->Cursor().has_value());
    std::uint64_t record = window.Rows().At(last).m_qwRecord;
    EXPECT_EQ(*view->Cursor(), times[record]);
    EXPECT_LE(view->ViewStart(), static_cast<double>(*view->Cursor()));
    EXPECT_GE(view->ViewEnd(), static_cast<double>(*view->Cursor()));
}

// The window's bar stays above every tab, so a letter the timeline's buttons take with
// Alt must be one no other control of the window takes.
TEST_F(CaptureTab, TheTimelinesMnemonicsAreItsOwn) {
    ShowTimeline();
    auto mnemonic = [](const QString& text) {
        int at = text.indexOf('&');
        return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
    };
    auto* pane = window.findChild<CTimelinePane*>();
    ASSERT_NE(pane, nullptr);
    std::vector<QChar> mine;
    for (QAbstractButton* b : pane->findChildren<QAbstractButton*>()) {
        if (!mnemonic(b->text()).isNull()) mine.push_back(mnemonic(b->text()));
    }
    EXPECT_GE(mine.size(), 9u);
    std::vector<QString> others;
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        if (!pane->isAncestorOf(b)) others.push_back(b->text());
    }
    for (QLabel* l : window.findChildren<QLabel*>()) others.push_back(l->text());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        for (std::size_t j = i + 1; j < mine.size(); ++j) EXPECT_NE(mine[i], mine[j]);
        for (const QString& text : others) {
            EXPECT_NE(mnemonic(text), mine[i]) << "Alt+" << QString(mine[i]).toStdString() << " is also \""
                                               << text.toStdString() << "\"";
        }
    }
}

// Esc is the window's while a save, copy or search runs, wherever focus is; while nothing
// runs it is the timeline's, which clears its markers. Keys go through Qt's event path to
// the focused timeline, so that the window's shortcut gets its chance at them.
TEST_F(CaptureTab, EscStopsARunningJobWhereverFocusIsAndOtherwiseClearsTheTimelinesMarkers) {
    ShowTimeline();
    window.activateWindow();
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(view->hasFocus());
    auto setMarkers = [&] {
        view->SetCursor(times[10]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
        view->SetCursor(times[30]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_B);
        return view->Marker(0).has_value() && view->Marker(1).has_value();
    };
    ASSERT_TRUE(setMarkers());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(view->Marker(0).has_value() || view->Marker(1).has_value()) << "nothing runs: Esc clears the markers";

    // A save the window has not yet seen finish (it looks on its timer, which no key
    // click serves) is running whatever its worker has done.
    QTemporaryDir dir;
    ASSERT_TRUE(setMarkers());
    ASSERT_TRUE(window.StartSave(dir.filePath("rows.txt"), false, wl::viewer::ESaveFormat::TextWithTimes));
    ASSERT_TRUE(window.IsSaving());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(window.IsSaving()) << "Esc stops the save with the timeline focused";
    EXPECT_TRUE(view->Marker(0).has_value() && view->Marker(1).has_value()) << "the Esc that stopped the save is spent";
    EXPECT_TRUE(view->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(view->Marker(0).has_value() || view->Marker(1).has_value()) << "the next Esc clears the markers";
}

// A journal past its memory bound: the tab says how many records went, and starts
// after them.
TEST(TimelineTab, SaysWhatTheJournalsBoundDropped) {
    ui::testing::StartOffscreen();
    wl::capture::CJournal journal(64 << 10);
    const std::uint8_t line[40] = {};
    while (journal.Snapshot().Dropped() == 0) journal.AppendData(wl::capture::ERecordKind::Received, line, sizeof line);
    CTimelineTab tab(journal);
    tab.resize(800, 400);
    tab.show();
    ui::testing::RunPendingEvents();
    tab.Update();
    std::uint64_t dropped = journal.Snapshot().Dropped();
    EXPECT_NE(tab.Pane().StatusText().toStdString().find(std::to_string(dropped) + " records"), std::string::npos)
        << tab.Pane().StatusText().toStdString();
    wl::capture::SRecord first;
    ASSERT_TRUE(journal.Snapshot().Read(dropped, first));
    EXPECT_EQ(tab.Model().First(), first.m_tUs);
}

// An export's result stays on its own line until the next export, on the bus too, while
// the journal goes on dropping records and the tab updates its note of them.
TEST(TimelineTab, AnExportsResultOutlastsTheUpdatesThatFollow) {
    ui::testing::StartOffscreen();
    wl::capture::CJournal journal(64 << 10);
    const std::uint8_t line[40] = {};
    while (journal.Snapshot().Dropped() == 0) journal.AppendData(wl::capture::ERecordKind::Received, line, sizeof line);
    CTimelineTab tab(journal);
    tab.resize(800, 400);
    tab.show();
    ui::testing::RunPendingEvents();
    tab.Update();
    tab.Pane().Export(CTimelinePane::EExport::Vcd, "/nonexistent/x.vcd");
    const auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
    while (tab.Pane().IsExporting() && std::chrono::steady_clock::now() < deadline) QApplication::processEvents();
    ASSERT_FALSE(tab.Pane().IsExporting()) << "a dump runs on its worker and ends";
    const QString failed = tab.Pane().ExportText();
    EXPECT_TRUE(failed.contains("Could not write /nonexistent/x.vcd: open: No such file or directory"))
        << failed.toStdString();
    for (int i = 0; i < 3; ++i) {
        journal.AppendControlLine(wl::capture::EControlLine::Dtr, i % 2 == 0, true);
        for (int k = 0; k < 200; ++k) journal.AppendData(wl::capture::ERecordKind::Received, line, sizeof line);
        tab.Update();
    }
    EXPECT_NE(tab.Pane().StatusText().toStdString().find("records"), std::string::npos) << "the dropped note goes on";
    EXPECT_EQ(tab.Pane().ExportText(), failed) << "an update took the export's result away";
    QLabel* result = nullptr;
    for (QLabel* label : tab.findChildren<QLabel*>())
        if (label->accessibleName() == "Export result") result = label;
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->isVisible());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(result);
    EXPECT_EQ(a->text(QAccessible::Description), failed);
}

}  // namespace
}  // namespace wl::timeline
