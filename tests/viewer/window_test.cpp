// The capture window over a journal the test fills: following, selecting and copying,
// saving and its failures, clearing, the bound, the time seam for other views, and what
// assistive technology reads.
#include "viewer_fixture.h"

#include "support/bound.h"

#include "viewer/capture_launcher.h"

#include "platform/core/comm.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <map>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

using namespace viewertest;

namespace {

// A file that cannot be opened gives a marker text, so the comparison in the test fails and shows
// it. The string is built with its size because raw saves hold zero bytes.
std::string ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    QByteArray all = f.readAll();
    return std::string(all.constData(), static_cast<std::size_t>(all.size()));
}

}  // namespace

// Takes the fixture's default bound of 64 MiB, far more than most tests here add, so their rows
// count from 0 and none is dropped. Window and View refresh the window at each call, while a
// reference kept from them does not.
class CaptureWindow : public ViewerTest {};

class SmallBound : public ViewerTest {
protected:
    // 256 KiB, small enough for a test to run past it with plain lines.
    SmallBound() : ViewerTest(256 << 10) {}
};

TEST_F(CaptureWindow, FollowsAtTheBottomStopsWhenScrolledUpAndSaysSo) {
    Lines(500);
    auto& view = View();
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_TRUE(view.IsFollowing());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(Window().StatusText().contains("Following"));

    // The user scrolls up: the view stays where it was put while rows come.
    QTest::keyClick(&view, Qt::Key_PageUp);
    // The page key alone ends the follow; no button has to be pressed.
    EXPECT_FALSE(view.IsFollowing());
    // The bar's value is the first thing a refresh would move if the view still followed.
    const int held = bar->value();
    Lines(100, "more ");
    Window().Refresh();
    // The range of the bar grew by the new rows, but its position must not change.
    EXPECT_EQ(bar->value(), held);
    EXPECT_TRUE(Window().StatusText().contains("Not following"));

    // The visible toggle, from the keyboard, follows again.
    QTest::keyClick(&Window(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(view.IsFollowing());
    EXPECT_EQ(bar->value(), bar->maximum());
    // 500 + 100 lines make rows 0 to 599, and the last line on the screen has to be the last of
    // them.
    EXPECT_EQ(view.RowOfLine(view.TopLine() + static_cast<std::uint64_t>(view.LinesOnScreen()) - 1), 599u);
}

TEST_F(CaptureWindow, SelectedRowsCopyAsTheRealBytesOrAsHex) {
    // Twelve bytes with the length given, since the zero would end the string early. They make
    // three rows: "AT\r\r\n", "OK\r\n" and "\0\xff\n". The sent bytes below are the fourth.
    Rx(std::string("AT\r\r\nOK\r\n\0\xff\n", 12));
    Tx("ATI\r");
    auto& view = View();
    view.SetFollow(false);
    view.verticalScrollBar()->setValue(0);
    // The height of a painted line, which must agree with the view's own. h / 2 falls in the
    // middle of the first line, 2 * h + h / 2 in the middle of the third.
    const int h = view.fontMetrics().height() + 2;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(40, h / 2));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(40, 2 * h + h / 2));
    EXPECT_EQ(view.SelectionBegin(), 0u);
    // The end is one past the last selected row: rows 0 to 2.
    EXPECT_EQ(view.SelectionEnd(), 3u);
    Window().CopySelection(false);
    QString copied = QApplication::clipboard()->text();
    // Each byte is on the clipboard as the character of the same code, so 0xFF is U+00FF and
    // Latin-1 gives the bytes back, the zero included.
    EXPECT_EQ(copied.toLatin1().toStdString(), std::string("AT\r\r\nOK\r\n\0\xff\n", 12));

    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.SelectionEnd() - view.SelectionBegin(), 4u);
    // As hex, each row becomes a line of its own, so the LF after a group of bytes is the row's
    // end and not part of the data.
    Window().CopySelection(true);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "41 54 0d 0d 0a\n4f 4b 0d 0a\n00 ff 0a\n41 54 49 0d\n");
}

TEST_F(CaptureWindow, SavesTextWithTimesOrTheRawReceivedBytes) {
    Tx("AT\r");
    // Three rows, the last without a line end. With the sent row before and the event after, the
    // capture holds five.
    Rx(std::string("AT\r\r\nOK\r\n\0\xff", 11));
    journal.AppendLineEvent(EV_CTS, MS_CTS_ON);
    QTemporaryDir dir;
    const QString raw = dir.filePath("raw.bin");
    const QString text = dir.filePath("text.txt");
    ASSERT_TRUE(Window().SaveTo(raw, false, wl::viewer::ESaveFormat::RawReceived));
    // Sent bytes and events stay out of a raw save, and nothing is put between the rows.
    EXPECT_EQ(ReadFile(raw), std::string("AT\r\r\nOK\r\n\0\xff", 11));
    ASSERT_TRUE(Window().SaveTo(text, false, wl::viewer::ESaveFormat::TextWithTimes));
    const std::string saved = ReadFile(text);
    // "2026-12-22 09:40:01.123456 TX AT␍", one line a row.
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 5);
    // The three bytes are U+240D in UTF-8. Since control characters are written as pictures, a CR
    // or LF in the data cannot break the line, and one row stays one line.
    EXPECT_NE(saved.find(" TX AT\xe2\x90\x8d\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find(" RX OK\xe2\x90\x8d\xe2\x90\x8a\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find(" EVT line event CTS; modem CTS\n"), std::string::npos) << saved;
    EXPECT_TRUE(Window().StatusText().contains("Saved 5 rows"));

    // The selection alone: the second row.
    View().SelectRow(1, false);
    // With true only the selected rows are written. The file from before is replaced, not added
    // to.
    ASSERT_TRUE(Window().SaveTo(raw, true, wl::viewer::ESaveFormat::RawReceived));
    EXPECT_EQ(ReadFile(raw), "AT\r\r\n");
}

TEST_F(CaptureWindow, ASaveThatCannotBeWrittenSaysWhyAndLosesNothing) {
    Lines(200);
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.txt");
    // A good save first, so that the failed one below has a file it could damage.
    ASSERT_TRUE(Window().SaveTo(kept, false, wl::viewer::ESaveFormat::RawReceived));
    const std::string before = ReadFile(kept);

    // Three ways for the file not to open, none of which depends on the user's rights. The status
    // line must name the path each time.
    struct SCase {
        const char* name;
        QString path;
    } cases[] = {
        {"a folder that is not there", dir.filePath("missing/capture.txt")},
        {"a folder that is a file", kept + "/capture.txt"},
        {"a path that is a folder", dir.path()},
    };
    for (const SCase& c : cases) {
        EXPECT_FALSE(Window().SaveTo(c.path, false, wl::viewer::ESaveFormat::TextWithTimes)) << c.name;
        EXPECT_TRUE(Window().StatusText().contains("Could not save")) << c.name << ": " << Window().StatusText().toStdString();
        EXPECT_TRUE(Window().StatusText().contains(c.path)) << c.name;
    }

    // A full disk: the file may hold no more than 1 kB. The old file stays whole.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; a process may raise it again up to the hard limit without
    // special rights.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    // 200 rows with times of 26 characters each come to over 5,000 bytes, well past the 1,024
    // allowed.
    const bool saved = Window().SaveTo(kept, false, wl::viewer::ESaveFormat::TextWithTimes);
    // Limit and handler are put back before anything is checked, so that neither the checks nor
    // later tests run under them.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(Window().StatusText().contains("Could not save"));
    // The old content is still there although the save had begun, so a save must not write into
    // the target before it is complete.
    EXPECT_EQ(ReadFile(kept), before) << "a failed save replaced the file";

    // Nothing of the capture went: every row is still there and saves once there is room.
    EXPECT_EQ(Window().Rows().End(), 200u);
    ASSERT_TRUE(Window().SaveTo(kept, false, wl::viewer::ESaveFormat::TextWithTimes));
    // A save that succeeds also takes the old failure off the status line.
    EXPECT_FALSE(Window().StatusText().contains("Could not save"));
}

// A new query over a long capture is searched a slice an event-loop turn, with the count
// so far and the progress beside the box; the window's events are served between slices,
// and Esc stops the search where it is.
TEST_F(CaptureWindow, ANewQueryIsSearchedInSlicesThatTheWindowAnswersBetween) {
    Lines(3000);
    // A slice far smaller than the 3000 rows, so the search needs many turns and is still under
    // way in the checks that follow.
    Window().SetSearchSlice({100, std::chrono::milliseconds(0)});
    Window().SetQuery("line 1", false);
    // SetQuery returns before the capture has been searched to the end.
    EXPECT_TRUE(Window().IsSearching());
    QLabel* matches = nullptr;
    // The label is found by its accessible name, as its text changes with the state of the search.
    for (QLabel* label : Window().findChildren<QLabel*>())
        if (label->accessibleName() == "Matches") matches = label;
    ASSERT_NE(matches, nullptr);
    EXPECT_TRUE(matches->text().contains("so far")) << matches->text().toStdString();
    // Between slices the window takes keys: the view leaves the bottom at once.
    QTest::keyClick(&View(), Qt::Key_PageUp);
    EXPECT_FALSE(View().IsFollowing());
    EXPECT_TRUE(Window().IsSearching()) << "one key, one event-loop turn: the search is not done";
    // A search that never ends fails the test at the bound instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
    while (Window().IsSearching() && std::chrono::steady_clock::now() < deadline) QApplication::processEvents();
    ASSERT_FALSE(Window().IsSearching());
    // "line 1", "line 10".."line 19", "line 100".., "line 1000"..: 1 + 10 + 100 + 1000.
    EXPECT_EQ(Window().Search().Count(Window().Rows()), 1111u);
    // Once the search is done, the text has the total alone, without "so far".
    EXPECT_EQ(matches->text(), "1111 rows match");

    Window().SetQuery("line 2", false);
    ASSERT_TRUE(Window().IsSearching());
    // The key goes to the window, not the view, and the search is over as soon as the key has been
    // handled.
    QTest::keyClick(&Window(), Qt::Key_Escape);
    EXPECT_FALSE(Window().IsSearching());
    const std::uint64_t stoppedAt = Window().Search().Count(Window().Rows());
    EXPECT_LT(stoppedAt, 1111u);
    EXPECT_TRUE(matches->text().contains("stopped")) << matches->text().toStdString();
    // Gives a slice that might still be queued the chance to run. Each call of Window also
    // refreshes, and that must not start the search again.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_EQ(Window().Search().Count(Window().Rows()), stoppedAt) << "a stopped search stays stopped";
}

// A save runs on a worker over a copy of the rows: the window goes on taking rows, the
// status line shows the save's progress, and a save stopped half-way leaves the file
// that was there as it was.
TEST_F(CaptureWindow, ASaveRunsBesideTheWindowAndAStoppedSaveLeavesTheFileAsItWas) {
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.txt");
    Lines(3);
    ASSERT_TRUE(Window().SaveTo(kept, false, wl::viewer::ESaveFormat::TextWithTimes));
    const std::string before = ReadFile(kept);
    // Enough rows that the save is still under way when the checks below look at it.
    Lines(100000, "more ");
    // StartSave returns with the save running; SaveTo, above, comes back with the result.
    ASSERT_TRUE(Window().StartSave(kept, false, wl::viewer::ESaveFormat::TextWithTimes));
    EXPECT_TRUE(Window().IsSaving());
    // The number is that of the rows at the start, 3 + 100000, and stays so whatever comes in
    // later.
    EXPECT_TRUE(Window().StatusText().contains("Saving 100003 rows")) << Window().StatusText().toStdString();
    Lines(5, "during ");
    Window().Refresh();
    EXPECT_EQ(Window().Rows().End(), 100008u) << "rows come in while the save runs";
    QTest::keyClick(&Window(), Qt::Key_Escape);
    // No event loop turn lies between the key and this check, so the stop is complete when the key
    // has been handled.
    EXPECT_FALSE(Window().IsSaving());
    EXPECT_TRUE(Window().StatusText().contains("stopped")) << Window().StatusText().toStdString();
    EXPECT_EQ(ReadFile(kept), before);
    // Lists all files in the folder: anything the save wrote beside the target must be gone too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"kept.txt"}) << "no piece of the stopped save left";

    // Let run, it writes every row it started with, and none that came after.
    ASSERT_TRUE(Window().StartSave(kept, false, wl::viewer::ESaveFormat::RawReceived));
    // Put into the journal after the save began, so these rows must not be in the file.
    Lines(5, "after ");
    const auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
    while (Window().IsSaving() && std::chrono::steady_clock::now() < deadline) QApplication::processEvents();
    ASSERT_FALSE(Window().IsSaving());
    // 3 + 100000 + 5 rows. The stopped save took nothing out of the capture.
    EXPECT_TRUE(Window().StatusText().contains("Saved 100008 rows")) << Window().StatusText().toStdString();
    const std::string saved = ReadFile(kept);
    EXPECT_EQ(saved.rfind("line 0\r\n", 0), 0u);
    // The last row from before the start, so the save went through to its end.
    EXPECT_NE(saved.find("during 4\r\n"), std::string::npos);
    EXPECT_EQ(saved.find("after "), std::string::npos);
}

TEST_F(CaptureWindow, ACopyOfMoreThanASliceRunsBesideTheWindowAndAStoppedCopyLeavesTheClipboard) {
    // Up to a slice's rows are copied at once; a slice of 2 rows makes a copy of 5 a
    // worker's, however quickly the worker is done: the window puts it on the clipboard
    // only when it next looks, so what is seen before that does not depend on the load.
    Window().SetSearchSlice({2, std::chrono::milliseconds(8)});
    // Two rows, just the slice's size and so still copied at once, without a worker.
    Lines(2);
    QTest::keyClick(&View(), Qt::Key_A, Qt::ControlModifier);
    Window().CopySelection(false);
    EXPECT_FALSE(Window().IsCopying());
    const QString before = QApplication::clipboard()->text();
    EXPECT_EQ(before, "line 0\r\nline 1\r\n");

    // 2 + 3 = 5 rows, more than the slice of 2, so this copy goes to the worker.
    Lines(3, "more ");
    Window().Refresh();
    QTest::keyClick(&View(), Qt::Key_A, Qt::ControlModifier);
    Window().CopySelection(false);
    ASSERT_TRUE(Window().IsCopying());
    EXPECT_TRUE(Window().StatusText().contains("Copying 5 rows")) << Window().StatusText().toStdString();
    // The Stop button is looked for by its text, and it must be showing while the copy runs.
    bool stopShown = false;
    for (QPushButton* button : Window().findChildren<QPushButton*>())
        stopShown = stopShown || (button->text() == "Stop" && button->isVisibleTo(&Window()));
    EXPECT_TRUE(stopShown);
    // A save is refused while a copy runs. The path is never written to, so any name will do.
    EXPECT_FALSE(Window().StartSave("unused", false, wl::viewer::ESaveFormat::RawReceived)) << "one output at a time";
    EXPECT_TRUE(Window().StatusText().contains("A copy is still running")) << Window().StatusText().toStdString();
    QTest::keyClick(&Window(), Qt::Key_Escape);
    EXPECT_FALSE(Window().IsCopying());
    EXPECT_TRUE(Window().StatusText().contains("Copy of 5 rows stopped")) << Window().StatusText().toStdString();
    // A copy reaches the clipboard only as a whole, so after the stop the earlier text is still
    // there.
    EXPECT_EQ(QApplication::clipboard()->text(), before);

    // Let run, it copies every row it started with, and none that came after; the same
    // text as a copy made at once.
    Window().CopySelection(true);
    // The selection still holds rows 0 to 4, as the stop did not change it. These two rows come
    // after the copy was started.
    Lines(2, "after ");
    const auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
    while (Window().IsCopying() && std::chrono::steady_clock::now() < deadline) QApplication::processEvents();
    ASSERT_FALSE(Window().IsCopying());
    EXPECT_TRUE(Window().StatusText().contains("Copied 5 rows")) << Window().StatusText().toStdString();
    const std::string copied = QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied.rfind("6c 69 6e 65 20 30 0d 0a\n", 0), 0u) << copied;
    // FormatRows over rows 0 to 5, the end not included, is called here directly and must give the
    // same text as the worker.
    EXPECT_EQ(copied, wl::viewer::FormatRows(Window().Rows(), 0, wl::viewer::ERowFormat::Hex, 0, 5));

    // A large selection with the window's own slice.
    Window().SetSearchSlice({});
    Lines(100000, "many ");
    Window().Refresh();
    QTest::keyClick(&View(), Qt::Key_A, Qt::ControlModifier);
    Window().CopySelection(false);
    ASSERT_TRUE(Window().IsCopying());
    const auto until = std::chrono::steady_clock::now() + wltest::kBound;
    while (Window().IsCopying() && std::chrono::steady_clock::now() < until) QApplication::processEvents();
    ASSERT_FALSE(Window().IsCopying());
    const QString all = QApplication::clipboard()->text();
    // 2 + 3 + 2 + 100000 rows, each with one LF.
    EXPECT_EQ(all.count('\n'), 100007);
    EXPECT_TRUE(all.endsWith("many 99999\r\n"));
}

TEST_F(CaptureWindow, ClearHidesTheRowsSoFarAndTouchesNothingElse) {
    Lines(10);
    Window().Clear();
    // View refreshes the window, so this also shows that a refresh does not bring the hidden rows
    // back.
    EXPECT_EQ(View().LineCount(), 0u);
    Lines(3, "after ");
    Window().Refresh();
    EXPECT_EQ(View().LineCount(), 3u);
    // Rows keep their numbers: the first line shown is row 10, not row 0.
    EXPECT_EQ(View().RowOfLine(0), 10u);
    // All 10 + 3 records are still in the journal; Clear only changes where the view starts.
    EXPECT_EQ(journal.RecordCount(), 13u);
    // Saving the whole capture still saves what Clear hid.
    QTemporaryDir dir;
    ASSERT_TRUE(Window().SaveTo(dir.filePath("all.bin"), false, wl::viewer::ESaveFormat::RawReceived));
    EXPECT_EQ(ReadFile(dir.filePath("all.bin")).rfind("line 0\r\n", 0), 0u);
}

TEST_F(SmallBound, AFloodPastTheBoundDropsTheOldestAndSaysHowMany) {
    // The text alone is about 349,000 bytes, more than the bound of 262,144, so drops are certain.
    Lines(30000);
    Window().Refresh();
    const std::uint64_t dropped = journal.Snapshot().Dropped();
    ASSERT_GT(dropped, 0u);
    // The status line must give the exact count, not just mention that records went.
    EXPECT_TRUE(Window().StatusText().contains(QString("%1 oldest records dropped").arg(dropped)))
        << Window().StatusText().toStdString();
    // What the bound kept is all there, to the newest line.
    EXPECT_EQ(RowText(Window().Rows().End() - 1), "line 29999\r\n");
    // Each line was appended as one record and makes one row, so the two numbers held must agree.
    // Rows left over from dropped records would show up here.
    EXPECT_EQ(Window().Rows().End() - Window().Rows().Begin(), journal.Snapshot().Size());
}

TEST_F(CaptureWindow, SearchMarksEveryMatchAndStepsThroughThem) {
    // Rows 0 to 49. "OK" becomes row 50, the next fifty are rows 51 to 100, and "ok" is row 101.
    Lines(50);
    Rx("OK\r\n");
    Lines(50, "x ");
    Rx("ok\r\n");
    // In the window the second argument says whether the query is hex. Case is ignored for text,
    // so both rows are found.
    Window().SetQuery("OK", false);
    EXPECT_EQ(Window().Search().Count(Window().Rows()), 2u);
    // Makes the first row the current one, because FindNext goes on from there.
    QTest::keyClick(&View(), Qt::Key_Home);
    Window().FindNext(true);
    EXPECT_EQ(View().CurrentRow(), 50u);
    QTest::keyClick(&Window(), Qt::Key_F3);
    EXPECT_EQ(View().CurrentRow(), 101u);
    QTest::keyClick(&Window(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(View().CurrentRow(), 50u);
    EXPECT_FALSE(View().IsFollowing()) << "a match above the bottom stops the follow";

    Window().SetQuery("0d 0a", true);
    // Every row ends in CR LF: 50 + 1 + 50 + 1 = 102.
    EXPECT_EQ(Window().Search().Count(Window().Rows()), 102u);
    // Half a byte is not a valid query. It matches nothing, and the matches of the query before it
    // are given up.
    Window().SetQuery("0d 0", true);
    EXPECT_EQ(Window().Search().Count(Window().Rows()), 0u);
}

// The count of matching rows reads as English for one row and for more.
TEST_F(CaptureWindow, TheMatchCountReadsRightForOneRowAndForMore) {
    Rx("OK\r\n");
    Lines(3);
    Rx("ok\r\n");
    QLabel* count = nullptr;
    for (QLabel* label : Window().findChildren<QLabel*>())
        if (label->accessibleName() == "Matches") count = label;
    ASSERT_NE(count, nullptr);
    struct Row {
        const char* query;
        const char* shown;
    } rows[] = {{"OK", "2 rows match"}, {"line 1", "1 row matches"}, {"nowhere", "0 rows match"}};
    for (const Row& row : rows) {
        // With five rows the search is over when SetQuery returns, so the label can be read
        // without an event loop turn.
        Window().SetQuery(row.query, false);
        EXPECT_EQ(count->text().toStdString(), row.shown) << row.query;
    }
}

TEST_F(CaptureWindow, OtherViewsAddTabsHearOfSelectionsAndScrollToATime) {
    Lines(300);
    // -1 stands for nothing heard yet.
    std::int64_t heard = -1;
    Window().SetRowSelectedHandler([&](std::int64_t t) { heard = t; });
    auto* page = new QLabel("timeline");
    // The capture's own rows are tab 0, so the first added page gets index 1.
    EXPECT_EQ(Window().AddTab(page, "Timeline"), 1);

    const std::int64_t t120 = Window().Rows().TimeOf(120);
    Window().ScrollToTime(t120);
    const std::uint64_t row = View().CurrentRow();
    // Rows are made quickly and several may share one time, so the view may stop at an earlier row
    // than 120, as long as its time is the same.
    EXPECT_LE(row, 120u);
    EXPECT_EQ(Window().Rows().TimeOf(row), t120);
    EXPECT_FALSE(View().IsFollowing());
    // Moving the selection by key calls the handler with the time of the row now selected, on the
    // same scale as TimeOf.
    QTest::keyClick(&View(), Qt::Key_Down);
    EXPECT_EQ(heard, Window().Rows().TimeOf(row + 1));
}

TEST_F(CaptureWindow, RowsAndControlsAreReadableByAssistiveTechnology) {
    Tx("AT\r");
    Rx("OK\r\n");
    // Level off and taken by the port, so the text is "DTR off" without "refused".
    journal.AppendControlLine(wl::capture::EControlLine::Dtr, false, true);
    View().SelectRow(1, false);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&View());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Capture rows");
    ASSERT_EQ(list->childCount(), 3);
    QAccessibleInterface* second = list->child(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->role(), QAccessible::ListItem);
    // The name begins with the row's time, which differs from run to run, so only its end is
    // compared.
    EXPECT_TRUE(second->text(QAccessible::Name).endsWith(" received OK\u240d\u240a")) << second->text(QAccessible::Name).toStdString();
    EXPECT_TRUE(second->state().selected);
    EXPECT_TRUE(list->child(2)->text(QAccessible::Name).endsWith(" control line DTR off"));
    EXPECT_FALSE(list->child(0)->state().selected);
    // A row's action selects it.
    QAccessibleActionInterface* action = list->child(0)->actionInterface();
    ASSERT_NE(action, nullptr);
    // Assistive technology selects a row this way, without a mouse or a key, and it must move the
    // current row as a click does.
    action->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(View().CurrentRow(), 0u);
    // indexOfChild has to be the reverse of child, or a reader would lose its place in the list.
    EXPECT_EQ(list->indexOfChild(second), 1);
    // Each row is where it is painted: a click at its middle selects it.
    const QRect place = second->rect();
    EXPECT_EQ(place.height(), View().LineRect(1).height());
    // Accessible rectangles are in screen coordinates, while the click needs the viewport's.
    QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, View().viewport()->mapFromGlobal(place.center()));
    EXPECT_EQ(View().CurrentRow(), 1u);
    // A row that says its kind itself does not say it twice.
    journal.AppendLineEvent(EV_CTS, MS_CTS_ON);
    // The row was put straight into the journal, so the list has a fourth child only after this
    // refresh.
    Window().Refresh();
    const QString event = list->child(3)->text(QAccessible::Name);
    EXPECT_TRUE(event.endsWith(" line event CTS; modem CTS")) << event.toStdString();
    EXPECT_FALSE(event.contains("line event line event")) << event.toStdString();
    // The window is a window, not a plain widget's filler.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&Window())->role(), QAccessible::Window);
    // A hidden tab's rows are not showing.
    auto* other = new QLabel("another view");
    Window().AddTab(other, "Other");
    Window().findChild<QTabWidget*>()->setCurrentWidget(other);
    // The row is still there to be asked, but its state must say that it cannot be seen.
    EXPECT_TRUE(list->child(0)->state().invisible);

    // Every control of the bar and the search has a name.
    for (QWidget* w : Window().findChildren<QWidget*>()) {
        // Only buttons and text boxes are checked. findChildren goes through all levels, so those
        // inside other widgets count too.
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w)) continue;
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->text(QAccessible::Name).isEmpty())
            << w->metaObject()->className() << " " << w->parent()->metaObject()->className();
    }
}

TEST_F(CaptureWindow, TheHexViewShowsOffsetsBytesAndCharactersWithTheBlocksTime) {
    // 20 bytes: a full line of 16 and a second one of 4.
    Rx("0123456789abcdefXY\r\n");
    View().SetHex(true);
    ASSERT_EQ(View().LineCount(), 2u);
    EXPECT_TRUE(View().LineText(0).endsWith(
        "0000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef"))
        << View().LineText(0).toStdString();
    // The offset is in hex and counts from the start of the row: 0010 is byte 16, the "X".
    EXPECT_TRUE(View().LineText(1).contains("0010  58 59 0d 0a")) << View().LineText(1).toStdString();
    // Bytes that are not printable, here CR and LF, stand as dots in the character column.
    EXPECT_TRUE(View().LineText(1).endsWith("XY.."));
    View().SetHex(false);
    EXPECT_EQ(View().LineCount(), 1u);
}

TEST_F(CaptureWindow, TheLauncherMakesOneWindowAndClosingOnlyHidesIt) {
    wl::viewer::CCaptureLauncher launcher(journal);
    int made = 0;
    // Called when a window is made, not each time it is shown; the count of 1 at the end depends
    // on that.
    launcher.SetOnCreated([&](wl::viewer::CCaptureWindow&) { ++made; });
    launcher.Open();
    wl::viewer::CCaptureWindow* first = launcher.Window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    first->close();
    EXPECT_FALSE(first->isVisible());
    // These rows come while the window is hidden. The launcher's own window is checked at the end,
    // since the fixture's would refresh itself when asked for.
    Lines(5);
    launcher.Open();
    // The same object as before, so whoever kept a pointer to the window can go on using it.
    EXPECT_EQ(launcher.Window(), first);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(first->Rows().End(), 5u) << "shown again, it caught up";
}

TEST_F(CaptureWindow, TimesShowAsTimeOfDayOrSinceTheRowBefore) {
    Rx("a\n");
    Rx("b\n");
    Window().SetSinceMode(true);
    const std::int64_t gap = Window().Rows().TimeOf(1) - Window().Rows().TimeOf(0);
    // The first row has none before it, so its gap is zero.
    EXPECT_TRUE(View().LineText(0).startsWith("+0.000000 ")) << View().LineText(0).toStdString();
    // The real gap depends on the machine, so the expected text is made from the two rows' times.
    const QString since = QString::fromStdWString(wl::viewer::SinceText(gap));
    EXPECT_TRUE(View().LineText(1).startsWith(since + " received b")) << View().LineText(1).toStdString();
    Window().SetSinceMode(false);
    // "HH:MM:SS.uuuuuu", the wall clock of the journal's start plus the row's time.
    const QString ofDay = QString::fromStdWString(wl::viewer::TimeOfDayText(journal.StartWallUs() + Window().Rows().TimeOf(1)));
    // Eight characters for the time, one for the point and six for the microseconds.
    EXPECT_EQ(ofDay.size(), 15);
    EXPECT_TRUE(View().LineText(1).startsWith(ofDay));
}

TEST_F(CaptureWindow, RemembersItsSizeForTheNextWindow) {
    Window().resize(930, 510);
    // Closing is what stores the size, so it must come before the next window is made.
    Window().close();
    wl::viewer::CCaptureWindow next(journal);
    // Neither the fixture's 760 by 420 nor set on this window, so it can only come from the one
    // closed before.
    EXPECT_EQ(next.size(), QSize(930, 510));
}

TEST_F(CaptureWindow, TenMegabytesOfBinaryWithoutALineEndAreCutIntoRowsAndSavedExactly) {
    std::string data(10u << 20, '\0');
    // A fixed start value gives the same bytes on every run, so a failure can be repeated.
    std::uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after a short
        // cycle.
        c = static_cast<char>(x >> 24);
    }
    // With every LF turned into a CR, nothing but the length can end a row.
    std::replace(data.begin(), data.end(), '\n', '\r');
    for (std::size_t at = 0; at < data.size(); at += 1024) Rx(data.substr(at, 1024));
    Window().Refresh();
    const auto& rows = Window().Rows();
    // Holds only while kRowCut divides ten megabytes without a rest; otherwise a shorter last row
    // would add one. The pieces of 1024 bytes must leave no mark on the rows.
    EXPECT_EQ(rows.End() - rows.Begin(), data.size() / wl::viewer::kRowCut);
    for (std::uint64_t r = rows.Begin(); r < rows.End(); r += 311) EXPECT_EQ(rows.At(r).m_nLength, wl::viewer::kRowCut);
    QTemporaryDir dir;
    ASSERT_TRUE(Window().SaveTo(dir.filePath("raw.bin"), false, wl::viewer::ESaveFormat::RawReceived));
    // Compared as a plain truth value, so that a failure does not print ten megabytes twice.
    EXPECT_TRUE(ReadFile(dir.filePath("raw.bin")) == data) << "the raw save differs from what was received";
}

TEST_F(CaptureWindow, AFolderWithoutRightsIsRefusedWithItsReason) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser writes into any folder";
    Lines(3);
    QTemporaryDir dir;
    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    // The owner may list and enter the folder but not create a file in it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(Window().SaveTo(locked + "/capture.txt", false, wl::viewer::ESaveFormat::TextWithTimes));
    EXPECT_TRUE(Window().StatusText().contains("Permission denied")) << Window().StatusText().toStdString();
    // The right to write is given back before the temporary folder is removed at the end of the
    // test.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Every action of the window is reachable from the keyboard: no two of its buttons and
// labels take the same letter with Alt, or one of them would never be reached.
TEST_F(CaptureWindow, NoTwoControlsTakeTheSameAltLetter) {
    // The letter after the first "&" in small, so "S&ave" gives "a" and "&A" would clash with it.
    // A text without one gives a null character and is passed over.
    auto mnemonic = [](const QString& text) {
        int at = text.indexOf('&');
        return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
    };
    std::vector<QString> texts;
    for (QAbstractButton* b : Window().findChildren<QAbstractButton*>()) texts.push_back(b->text());
    for (QLabel* l : Window().findChildren<QLabel*>()) texts.push_back(l->text());
    std::map<QChar, QString> taken;
    for (const QString& text : texts) {
        QChar letter = mnemonic(text);
        if (letter.isNull()) continue;
        // emplace leaves an entry that is already there as it was, so on a clash the message can
        // name both texts.
        auto [at, fresh] = taken.emplace(letter, text);
        EXPECT_TRUE(fresh) << "Alt+" << QString(letter).toStdString() << ": \"" << at->second.toStdString()
                           << "\" and \"" << text.toStdString() << "\"";
    }
    // Makes sure that texts with letters were really found; with an empty list the loop would have
    // nothing to check.
    EXPECT_GE(taken.size(), 10u);
}
