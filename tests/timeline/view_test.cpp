// The timeline view and pane on the offscreen platform: zoom limits, drawing per
// column, follow, mouse and keys, accessibility, and the picture exports.

#include "platform/ui/testing.h"
#include "session_fixture.h"
#include "support/bound.h"
#include "timeline/timeline_paint.h"
#include "timeline/timeline_pane.h"
#include "timeline/timeline_view.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>

namespace wl::timeline {
namespace {

using wltest::kSecond;
using wltest::kSessionStart;
using wltest::SessionModel;

class TimelineView : public testing::Test {
protected:
    static void SetUpTestSuite() { ui::testing::StartOffscreen(); }

    // A view of the model, shown at a known size.
    std::unique_ptr<CTimelineView> Show(const CLineModel* model, int width = 664) {
        auto view = std::make_unique<CTimelineView>(model);
        view->resize(width, view->sizeHint().height());
        view->show();
        ui::testing::RunPendingEvents();
        view->ModelChanged();
        return view;
    }
    std::unique_ptr<CTimelinePane> ShowPane(const CLineModel* model) {
        auto pane = std::make_unique<CTimelinePane>(model);
        pane->resize(760, 400);
        pane->show();
        ui::testing::RunPendingEvents();
        return pane;
    }
};

// Where the newest record stands in a view that fits or follows the activity: its margin
// left of the right edge.
double NewestRecordX(const CTimelineView& view) {
    return view.PlotLeft() + view.PlotWidth() * (1 - kActivityMargin);
}

// A run of a few milliseconds at the session's start (the port opened, AT and OK), then
// nothing for idle microseconds while the clock goes on.
CLineModel ShortRun(Micros idle) {
    CLineModel model;
    model.SetAllLevels(kSessionStart, ELevel::Unknown);
    model.SetLevel(ETrace::Dtr, kSessionStart, ELevel::High);
    model.AddBytes(ETrace::TxBytes, kSessionStart + 1000, 3);
    model.AddBytes(ETrace::RxBytes, kSessionStart + 3000, 6);
    model.Extend(kSessionStart + 3000 + idle);
    return model;
}

CLineModel OneEvent() {
    CLineModel model;
    model.SetLevel(ETrace::Dsr, kSessionStart, ELevel::High);
    return model;
}

TEST_F(TimelineView, ZoomStopsAtAMicrosecondAndAtTheWholeSession) {
    CLineModel empty;
    CLineModel one = OneEvent();
    CLineModel session = SessionModel();
    struct Row {
        const char* name;
        const CLineModel* model;
        Micros wholeSpan;
    } rows[] = {
        {"empty", &empty, kMinWholeSpan},
        {"one event", &one, kMinWholeSpan},
        {"session", &session, session.Last() - session.First()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = Show(row.model);
        for (int i = 0; i < 80; ++i) view->ZoomIn();
        EXPECT_DOUBLE_EQ(view->MicrosPerPixel(), kMinMicrosPerPixel);
        for (int i = 0; i < 80; ++i) view->ZoomOut();
        EXPECT_DOUBLE_EQ(view->MicrosPerPixel(), static_cast<double>(row.wholeSpan) / view->PlotWidth());
        EXPECT_DOUBLE_EQ(view->ViewStart(), row.model->Empty() ? 0.0 : static_cast<double>(row.model->First()));
        // Panning cannot leave the recorded time.
        view->PanByColumns(-1e9);
        EXPECT_GE(view->ViewStart(), row.model->Empty() ? 0.0 : static_cast<double>(row.model->First()));
        view->PanByColumns(1e9);
        EXPECT_LE(view->ViewStart(), std::max<double>(row.model->First(), row.model->Last()));
        // Whatever the zoom, a frame draws.
        EXPECT_FALSE(view->grab().isNull());
    }
}

TEST_F(TimelineView, EmptyAndSingleEventReadings) {
    CLineModel empty;
    auto view = Show(&empty);
    EXPECT_EQ(view->CursorReading(), "Nothing recorded yet");
    view->SetCursor(100);
    EXPECT_EQ(view->CursorReading(), "Nothing recorded yet");

    CLineModel one = OneEvent();
    auto single = Show(&one);
    single->SetOrigin(kSessionStart);
    EXPECT_EQ(single->CursorReading(), "No cursor: click the timeline or press Enter");
    single->SetCursor(kSessionStart);
    std::string reading = single->CursorReading();
    EXPECT_NE(reading.find("At 0.000000 s:"), std::string::npos) << reading;
    EXPECT_NE(reading.find("DSR high"), std::string::npos) << reading;
    EXPECT_NE(reading.find("DTR unknown"), std::string::npos) << reading;
}

// A level change is drawn in the column of its time: a vertical edge there, the high
// line before it and the low line after it, at one millisecond a column.
TEST_F(TimelineView, ADtrDropIsDrawnInItsColumn) {
    CLineModel model = SessionModel();
    auto view = Show(&model);
    const Micros drop = kSessionStart + 15 * kSecond;
    view->SetView(static_cast<double>(drop - 300000), 1000.0);
    view->SetCursor(drop + 200000);  // the cursor's line stays away from the columns looked at
    QImage image = view->grab().toImage();
    QRect row = view->TraceRect(static_cast<int>(ETrace::Dtr));
    int x = static_cast<int>(std::lround(view->XAtTime(static_cast<double>(drop))));
    int yHigh = row.top() + 5;
    int yLow = row.bottom() - 5;
    auto inked = [&](int px, int py) { return qGreen(image.pixel(px, py)) < 200 && qRed(image.pixel(px, py)) < 120; };
    EXPECT_TRUE(inked(x, (yHigh + yLow) / 2)) << "no edge at the drop's column " << x;
    EXPECT_TRUE(inked(x - 20, yHigh)) << "the high line before the drop";
    EXPECT_FALSE(inked(x - 20, yLow));
    EXPECT_TRUE(inked(x + 20, yLow)) << "the low line after the drop";
    EXPECT_FALSE(inked(x + 20, yHigh));
    EXPECT_FALSE(inked(x - 20, (yHigh + yLow) / 2)) << "no edge where nothing changed";
}

TEST_F(TimelineView, FollowsTheNewestActivityOnlyWhileAtTheRightEdge) {
    CLineModel model = SessionModel();
    model.AddBytes(ETrace::RxBytes, model.Last(), 2);  // a record at the newest time
    auto view = Show(&model);
    view->SetView(static_cast<double>(model.Last()), 1000.0);  // at the right edge
    EXPECT_TRUE(view->IsFollowing());
    model.AddBytes(ETrace::RxBytes, model.Last() + 3 * kSecond, 4);
    view->ModelChanged();
    EXPECT_NEAR(view->XAtTime(static_cast<double>(model.LastActivity())), NewestRecordX(*view), 1e-6);
    view->PanByColumns(-100);
    EXPECT_FALSE(view->IsFollowing());
    double start = view->ViewStart();
    model.AddBytes(ETrace::RxBytes, model.Last() + kSecond, 4);
    view->ModelChanged();
    EXPECT_DOUBLE_EQ(view->ViewStart(), start) << "a view looking back stays where it is";
    QTest::keyClick(view.get(), Qt::Key_End);
    EXPECT_TRUE(view->IsFollowing());
    EXPECT_NEAR(view->XAtTime(static_cast<double>(model.LastActivity())), NewestRecordX(*view), 1e-6);
    // The whole session, following, keeps showing all of it as it grows.
    view->ShowWhole();
    model.Extend(model.Last() + 10 * kSecond);
    view->ModelChanged();
    EXPECT_DOUBLE_EQ(view->MicrosPerPixel(), view->MaxMicrosPerPixel());
    EXPECT_DOUBLE_EQ(view->ViewStart(), static_cast<double>(model.First()));
}

// The first view of a run with a long idle tail after it: the run from its first record
// to its last across the width, the newest record a margin short of the right edge, and
// so on as records come, until the user pans.
TEST_F(TimelineView, TheFirstViewFitsTheActivityNotTheIdleTail) {
    CLineModel shortIdle = ShortRun(40 * kSecond);
    CLineModel shortBusy = ShortRun(0);
    CLineModel session = SessionModel();
    session.Extend(session.Last() + 60 * kSecond);
    struct Row {
        const char* name;
        CLineModel* model;
    } rows[] = {
        {"a few milliseconds, then 40 s idle", &shortIdle},
        {"a few milliseconds, nothing after", &shortBusy},
        {"the session, then a minute idle", &session},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CLineModel& model = *row.model;
        auto view = Show(&model);
        EXPECT_TRUE(view->IsFittingActivity());
        EXPECT_TRUE(view->IsFollowing());
        EXPECT_DOUBLE_EQ(view->ViewStart(), static_cast<double>(model.First()));
        EXPECT_NEAR(view->XAtTime(static_cast<double>(model.LastActivity())), NewestRecordX(*view), 1e-6);
        // A record after the idle time: the fit takes it in, the idle time alone does not.
        Micros span = model.LastActivity() - model.First();
        model.AddBytes(ETrace::RxBytes, model.LastActivity() + span / 2, 5);
        model.Extend(model.Last() + 10 * kSecond);
        view->ModelChanged();
        EXPECT_DOUBLE_EQ(view->ViewStart(), static_cast<double>(model.First()));
        EXPECT_NEAR(view->XAtTime(static_cast<double>(model.LastActivity())), NewestRecordX(*view), 1e-6);
        EXPECT_FALSE(view->grab().isNull());
        QTest::keyClick(view.get(), Qt::Key_Minus);
        EXPECT_FALSE(view->IsFittingActivity()) << "a zoom of the user's own ends the fit";
    }
}

// End, the Follow button and Follow's check box in the pane all bring the newest records
// to the right edge: at the zoom in use, or finer when that zoom would show the idle
// tail; the idle time then moves nothing, a new record moves the view.
TEST_F(TimelineView, EndAndFollowShowTheNewestActivityNotTheIdleTail) {
    CLineModel model = SessionModel();
    auto pane = ShowPane(&model);
    CTimelineView* view = pane->View();
    QToolButton* follow = pane->Button("Follow the newest time");
    ASSERT_NE(follow, nullptr);
    struct Row {
        const char* name;
        bool whole;  // from the whole session (coarser than the activity) or from 1 ms a column
        std::function<void()> go;
    } rows[] = {
        {"End, zoomed in", false, [&] { QTest::keyClick(view, Qt::Key_End); }},
        {"End, from the whole session", true, [&] { QTest::keyClick(view, Qt::Key_End); }},
        {"Follow, zoomed in", false, [&] { follow->click(); }},
        {"Follow, from the whole session", true, [&] { view->SetFollowing(true); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model.Extend(model.Last() + 60 * kSecond);
        if (row.whole) {
            view->ShowWhole();
            view->SetFollowing(false);
        } else {
            view->SetView(static_cast<double>(model.First()), 1000.0);
        }
        ASSERT_FALSE(view->IsFollowing());
        ASSERT_FALSE(follow->isChecked());
        row.go();
        EXPECT_TRUE(view->IsFollowing());
        EXPECT_TRUE(follow->isChecked());
        EXPECT_DOUBLE_EQ(view->MicrosPerPixel(), row.whole ? view->ActivityMicrosPerPixel() : 1000.0);
        EXPECT_NEAR(view->XAtTime(static_cast<double>(model.LastActivity())), NewestRecordX(*view), 1e-6);
        EXPECT_LT(view->ViewEnd(), static_cast<double>(model.Last())) << "the view went to the idle tail's end";
        const double start = view->ViewStart();
        model.Extend(model.Last() + kSecond);
        pane->ModelChanged();
        EXPECT_DOUBLE_EQ(view->ViewStart(), start) << "the idle time moved the view";
        model.AddBytes(ETrace::RxBytes, model.Last(), 7);
        pane->ModelChanged();
        EXPECT_NEAR(view->XAtTime(static_cast<double>(model.LastActivity())), NewestRecordX(*view), 1e-6);
    }
    // Taken on into the idle tail, the view stays there: it no longer follows.
    view->SetView(static_cast<double>(model.First()), 1000.0);
    QTest::keyClick(view, Qt::Key_End);
    model.Extend(model.Last() + 60 * kSecond);
    view->PanByColumns(view->PlotWidth() / 2.0);
    EXPECT_FALSE(view->IsFollowing());
    const double start = view->ViewStart();
    model.Extend(model.Last() + kSecond);
    pane->ModelChanged();
    EXPECT_DOUBLE_EQ(view->ViewStart(), start);
}

TEST_F(TimelineView, MouseClickDragAndWheel) {
    CLineModel model = SessionModel();
    auto view = Show(&model);
    view->SetView(static_cast<double>(kSessionStart + 2 * kSecond), 1000.0);
    Micros chosen = -1;
    bool shown = false;
    view->SetOnTimeChosen([&](Micros t, bool show) {
        chosen = t;
        shown = show;
    });
    QPoint at(view->PlotLeft() + 100, view->TraceRect(static_cast<int>(ETrace::Ri)).center().y());
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(chosen, kSessionStart + 2 * kSecond + 100 * 1000);
    EXPECT_FALSE(shown) << "a click moves the cursor; it does not ask to leave the timeline";
    EXPECT_EQ(view->Cursor(), chosen);
    EXPECT_EQ(view->CurrentTrace(), static_cast<int>(ETrace::Ri));

    double start = view->ViewStart();
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at.x() - 50, at.y()), view->mapToGlobal(QPointF(at.x() - 50, at.y())),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(at.x() - 50, at.y()));
    EXPECT_DOUBLE_EQ(view->ViewStart(), start + 50 * 1000.0) << "a drag of 50 columns to the left";
    EXPECT_EQ(view->Cursor(), chosen) << "a drag is not a click";

    // The wheel zooms about the time under the mouse, which stays under it.
    double under = view->TimeAtX(at.x());
    QWheelEvent wheel(QPointF(at), view->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
    EXPECT_NEAR(view->MicrosPerPixel(), 800.0, 1e-9);
    EXPECT_NEAR(view->TimeAtX(at.x()), under, 1e-6);
}

TEST_F(TimelineView, KeysMoveTheCursorSetMarkersAndMeasure) {
    CLineModel model = SessionModel();
    auto view = Show(&model);
    view->SetOrigin(kSessionStart);
    view->SetView(static_cast<double>(kSessionStart), 20000.0);
    view->SetCurrentTrace(static_cast<int>(ETrace::Ri));
    view->SetCursor(kSessionStart + 2 * kSecond);
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ControlModifier);  // the ring's rise
    EXPECT_EQ(view->Cursor(), kSessionStart + 3 * kSecond);
    QTest::keyClick(view.get(), Qt::Key_A);
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ControlModifier);  // its fall
    QTest::keyClick(view.get(), Qt::Key_B);
    std::string reading = view->CursorReading();
    EXPECT_NE(reading.find("B - A = 1.000000 s"), std::string::npos) << reading;
    EXPECT_NE(reading.find("Marker A at 3.000000 s"), std::string::npos) << reading;
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);  // one column on
    EXPECT_EQ(view->Cursor(), kSessionStart + 4 * kSecond + 20000);
    QTest::keyClick(view.get(), Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(view->Cursor(), kSessionStart + 4 * kSecond);
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_EQ(view->CurrentTrace(), static_cast<int>(ETrace::Dsr));
    double scale = view->MicrosPerPixel();
    QTest::keyClick(view.get(), Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(view->MicrosPerPixel(), scale / 2);
    QTest::keyClick(view.get(), Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(view->MicrosPerPixel(), scale);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->Marker(0) || view->Marker(1));
    Micros chosen = -1;
    bool shown = false;
    view->SetOnTimeChosen([&](Micros t, bool show) {
        chosen = t;
        shown = show;
    });
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(chosen, kSessionStart + 4 * kSecond);
    EXPECT_TRUE(shown) << "Enter asks for the capture's rows";
    // A row chosen far away is brought into view with the cursor on it.
    view->ShowTime(kSessionStart + 17 * kSecond);
    EXPECT_EQ(view->Cursor(), kSessionStart + 17 * kSecond);
    EXPECT_LE(view->ViewStart(), static_cast<double>(kSessionStart + 17 * kSecond));
    EXPECT_GE(view->ViewEnd(), static_cast<double>(kSessionStart + 17 * kSecond));
}

TEST_F(TimelineView, AssistiveTechnologySeesTheChartItsTracesAndItsActions) {
    CLineModel model = SessionModel();
    auto view = Show(&model);
    view->SetCursor(kSessionStart + 3 * kSecond + 500000);  // inside the first ring
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->role(), QAccessible::Chart);
    EXPECT_EQ(chart->text(QAccessible::Name), "Line timeline");
    EXPECT_EQ(chart->text(QAccessible::Value).toStdString(), view->CursorReading());
    // The bridge exports no value: the reading leads the description too.
    EXPECT_TRUE(chart->text(QAccessible::Description).startsWith(QString::fromStdString(view->CursorReading())));
    ASSERT_EQ(chart->childCount(), kTraceCount);
    for (int i = 0; i < kTraceCount; ++i) {
        QAccessibleInterface* trace = chart->child(i);
        ASSERT_NE(trace, nullptr);
        EXPECT_EQ(trace->text(QAccessible::Name).toStdString(), TraceInfo(TraceAt(i)).m_strLabel);
        EXPECT_TRUE(trace->text(QAccessible::Description).startsWith(QString::fromStdString(view->TraceReading(i)) + ". "));
        EXPECT_EQ(trace->role(), QAccessible::ListItem) << "an item of the chart, not a picture";
        EXPECT_EQ(trace->parent(), chart);
        EXPECT_EQ(chart->indexOfChild(trace), i);
        EXPECT_TRUE(trace->state().focusable);
        EXPECT_FALSE(trace->rect().isEmpty());
    }
    EXPECT_EQ(chart->child(static_cast<int>(ETrace::Ri))->text(QAccessible::Value), "high");
    EXPECT_EQ(chart->child(static_cast<int>(ETrace::Dcd))->text(QAccessible::Value), "low");
    EXPECT_TRUE(chart->child(static_cast<int>(ETrace::RxBytes))->text(QAccessible::Value).contains("bytes in"));

    QAccessibleActionInterface* actions = chart->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains("Marker A at cursor"));
    double scale = view->MicrosPerPixel();
    actions->doAction("Zoom in");
    EXPECT_DOUBLE_EQ(view->MicrosPerPixel(), scale / 2);
    EXPECT_EQ(actions->keyBindingsForAction("Zoom in"), QStringList{"+"});
    // A trace's own action makes it current and moves the cursor to its next edge.
    QAccessibleActionInterface* ri = chart->child(static_cast<int>(ETrace::Ri))->actionInterface();
    ASSERT_NE(ri, nullptr);
    ri->doAction("Cursor to next edge");
    EXPECT_EQ(view->CurrentTrace(), static_cast<int>(ETrace::Ri));
    EXPECT_EQ(view->Cursor(), kSessionStart + 4 * kSecond);
    EXPECT_TRUE(chart->child(static_cast<int>(ETrace::Ri))->state().selected);
}

TEST_F(TimelineView, ThePaneNamesEveryControlAndReadsTheCursor) {
    CLineModel model = SessionModel();
    auto shown = ShowPane(&model);
    CTimelinePane& pane = *shown;
    pane.View()->SetCursor(kSessionStart + kSecond * 3);
    EXPECT_EQ(pane.ReadingText().toStdString(), pane.View()->CursorReading());
    QAccessibleInterface* reading = nullptr;
    int buttons = 0;
    for (QToolButton* button : pane.findChildren<QToolButton*>()) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(a, nullptr);
        // Follow is a toggle, the others push buttons.
        EXPECT_EQ(a->role(), button->isCheckable() ? QAccessible::CheckBox : QAccessible::Button);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
        ++buttons;
    }
    EXPECT_EQ(buttons, 11) << "ten on the bar, and the Stop a dump shows while it runs";
    for (QObject* child : pane.children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && w->accessibleName() == "Cursor reading") reading = QAccessible::queryAccessibleInterface(w);
    }
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->text(QAccessible::Name), "Cursor reading");
    // Follow shows the view's state and sets it.
    QToolButton* follow = pane.Button("Follow the newest time");
    ASSERT_NE(follow, nullptr);
    EXPECT_TRUE(follow->isChecked()) << "a new pane shows the whole session and follows it";
    pane.View()->ZoomIn();
    pane.View()->PanByColumns(-1000);
    EXPECT_FALSE(follow->isChecked());
    follow->click();
    EXPECT_TRUE(follow->isChecked());
    EXPECT_TRUE(pane.View()->IsFollowing());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(pane.Button("Marker A at cursor"));
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pane.View()->Marker(0), pane.View()->Cursor());
}

TEST_F(TimelineView, PicturesOfTheVisibleRange) {
    CLineModel model = SessionModel();
    auto shown = ShowPane(&model);
    CTimelinePane& pane = *shown;
    QString dir = QString::fromLocal8Bit(qgetenv("TMPDIR").isEmpty() ? "/tmp" : qgetenv("TMPDIR"));
    QString png = dir + QString("/wl_timeline_%1.png").arg(QCoreApplication::applicationPid());
    QString svg = dir + QString("/wl_timeline_%1.svg").arg(QCoreApplication::applicationPid());
    EXPECT_EQ(pane.ExportPng(png), "");
    QImage image(png);
    EXPECT_EQ(image.size(), pane.View()->size());
    EXPECT_EQ(pane.ExportSvg(svg), "");
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<svg")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains("DTR"));
    EXPECT_TRUE(text.contains("<polyline") || text.contains("<path")) << "the traces are vector lines";
    QFile::remove(png);
    QFile::remove(svg);
    // A folder that does not exist gets a message, not a crash or a silent success.
    for (const std::string& error : {pane.ExportPng("/nonexistent/x.png"), pane.ExportSvg("/nonexistent/x.svg"),
                                     pane.ExportVcd("/nonexistent/x.vcd")}) {
        EXPECT_NE(error.find("/nonexistent/x."), std::string::npos) << error;
    }
}

// The painters draw from one value: a frame of another range than the one on screen is
// the same picture the view shows once it is brought to that range.
TEST_F(TimelineView, AFrameOfAnotherRangeDrawsFromItsPaintParameters) {
    CLineModel model = SessionModel();
    auto shown = ShowPane(&model);
    CTimelineView* view = shown->View();
    const QSize size = view->size();
    const double start = view->ViewStart() + view->MicrosPerPixel() * 40;
    const double scale = view->MicrosPerPixel() / 4;
    SPaintParams other = view->PaintParams(size);
    other.m_dStart = start;
    other.m_dScale = scale;
    QImage offScreen(size, QImage::Format_RGB32);
    {
        QPainter painter(&offScreen);
        PaintFrame(painter, model, other);
    }
    QImage before(size, QImage::Format_RGB32);
    {
        QPainter painter(&before);
        view->DrawFrame(painter, size);
    }
    EXPECT_NE(offScreen, before) << "the other range looks like the one on screen";
    view->SetView(start, scale);
    ASSERT_DOUBLE_EQ(view->ViewStart(), start);
    QImage after(size, QImage::Format_RGB32);
    {
        QPainter painter(&after);
        view->DrawFrame(painter, size);
    }
    EXPECT_EQ(offScreen, after);
}

// A dump of a long session is written on a worker over a copy of the model: the pane shows
// its progress and a Stop, which leaves the file of that name as it was; let run, the dump
// is the one WriteVcd makes of the model as it was when the dump began.
TEST_F(TimelineView, ADumpIsWrittenBesideTheWindowAndAStoppedDumpLeavesTheOldFile) {
    // Two million changes: a dump of a few hundred milliseconds, long past the Stop.
    CLineModel model;
    for (int i = 0; i < 2'000'000; ++i) model.SetLevel(ETrace::Dtr, kSessionStart + i, i % 2 ? ELevel::High : ELevel::Low);
    auto shown = ShowPane(&model);
    CTimelinePane& pane = *shown;
    QTemporaryDir dir;
    const QString vcd = dir.filePath("lines.vcd");
    {
        QFile old(vcd);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    }
    QToolButton* stop = pane.Button("Stop the export");
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->isVisible());
    pane.Export(CTimelinePane::EExport::Vcd, vcd);
    ASSERT_TRUE(pane.IsExporting());
    EXPECT_TRUE(pane.ExportText().startsWith("Writing the dump to " + vcd)) << pane.ExportText().toStdString();
    EXPECT_TRUE(stop->isVisible());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(stop)->role(), QAccessible::Button);
    pane.Export(CTimelinePane::EExport::Vcd, vcd);
    EXPECT_TRUE(pane.ExportText().contains("An export is still running")) << pane.ExportText().toStdString();
    stop->click();
    EXPECT_FALSE(pane.IsExporting());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(pane.ExportText().contains("stopped")) << pane.ExportText().toStdString();
    {
        QFile old(vcd);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "old\n");
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"lines.vcd"}) << "no piece of the stopped dump left";

    std::ostringstream expected;
    WriteVcd(model, SVcdHeader{"", "wrenline"}, expected);
    pane.Export(CTimelinePane::EExport::Vcd, vcd);
    model.SetLevel(ETrace::Dtr, kSessionStart + 3'000'000, ELevel::Unknown);  // after the dump began
    const auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
    while (pane.IsExporting() && std::chrono::steady_clock::now() < deadline) QApplication::processEvents();
    ASSERT_FALSE(pane.IsExporting());
    EXPECT_EQ(pane.ExportText(), "Saved " + vcd);
    QFile written(vcd);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().toStdString() == expected.str()) << "the dump differs from WriteVcd's";
}

// A file cut short at the size limit (as a full disk cuts it) is a failed export, and
// leaves the file of that name as it was: the same contract as the capture's saves.
TEST_F(TimelineView, AnExportCutShortFailsAndLeavesTheOldFile) {
    CLineModel model = SessionModel();
    auto shown = ShowPane(&model);
    CTimelinePane& pane = *shown;
    QTemporaryDir dir;
    const QString vcd = dir.filePath("lines.vcd");
    const QString png = dir.filePath("lines.png");
    {
        QFile old(vcd);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    }
    struct rlimit was {};
    getrlimit(RLIMIT_FSIZE, &was);
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string vcdError = pane.ExportVcd(vcd);
    const std::string pngError = pane.ExportPng(png);
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, handler);
    EXPECT_NE(vcdError.find("write: File too large"), std::string::npos) << vcdError;
    EXPECT_NE(pngError.find("write: File too large"), std::string::npos) << pngError;
    QFile old(vcd);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old\n");
    EXPECT_FALSE(QFile::exists(png));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"lines.vcd"}) << "no piece of a failed export left";
}

}  // namespace
}  // namespace wl::timeline
