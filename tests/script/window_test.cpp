// The scripts window from the dialog, as an operator reaches it: the status line's
// button, the list's context menu and the shortcut; the examples run from it against
// the virtual board, with the steps in its list and marked in the capture; a stop, the
// port closed from the dialog and the dialog closed while a script runs; and the window
// read through Qt's accessibility interface.
#include "capture/journal.h"
#include "capture/link_recorder.h"
#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "link/serial_link.h"
#include "platform/ui/dialog_actions.h"
#include "platform/core/text.h"
#include "platform/ui/testing.h"
#include "platform/virtual/install.h"
#include "platform/virtual/virtualboard.h"
#include "script/line_feed.h"
#include "script/scripts_launcher.h"
#include "script/scripts_window.h"
#include "support/bound.h"
#include "support/log_capture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace t = wl::ui::testing;
using wl::script::CScriptsWindow;

// Columns of the step list, counted from 0 as StepText takes them. The tests also hand these
// numbers straight to the tree's columnWidth and toolTip, so the order here must stay the order of
// the tree's own columns.
enum { kVerdict, kStep, kLine, kTime, kFailure };

class ScriptsWindow : public testing::Test {
protected:
    // Runs once, before the first test of the suite. The folder is shared by all its tests, so the
    // recent scripts of one test are still there in the next. The static pointer keeps the path
    // valid until the process ends.
    static void SetUpTestSuite() {
        // Qt's settings (the recent scripts) in a folder of the run's own.
        static QTemporaryDir* config = new QTemporaryDir;
        // Qt takes its settings folder from this variable, so it is set before StartOffscreen. The
        // last argument, 1, replaces a value already in the environment; with 0 a set value would
        // win and the tests would read and change the user's real settings.
        setenv("XDG_CONFIG_HOME", config->path().toLocal8Bit().constData(), 1);
        t::StartOffscreen();
    }
    // Puts everything in place that the console looks for while it starts, since the tests create
    // the application only later, in RunConsole. The board is reset first, so that no state of an
    // earlier test is installed.
    void SetUp() override {
        wl::ResetVirtualBoard();
        wl::InstallVirtualBoard();
        // A global that points into this fixture. TearDown has to clear it before m_feed is
        // destroyed.
        g_pLinkObserver = &m_feed;
        // Marks go to the same journal the link recorder writes, so steps and traffic stand in one
        // sequence, and a test can tell from that one journal what a script sent and what it only
        // marked.
        m_runner.SetMark([this](const std::string& text) { m_journal.AppendMark(text); });
        // One registration gives all three ways in: the status line's button, the context menu's
        // item and the shortcut. The action captures this fixture, so TearDown unregisters it by
        // the same name.
        wl::ui::RegisterDialogAction({L"scripts", L"Ctrl+Shift+R", [this] { m_launcher.Open(); }});
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        m_dir = std::filesystem::temp_directory_path() / ("wl_scripts_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    // Runs even after a fatal assertion in the test. The empty hook replaces the one RunConsole
    // set, which holds references to locals that are gone by now; the globals are cleared while
    // the members they point to still exist.
    void TearDown() override {
        t::OnModalDialogShown({});
        wl::ui::UnregisterDialogAction(L"scripts");
        g_pLinkObserver = nullptr;
        g_pDbgDlg = nullptr;
        wl::ResetVirtualBoard();
        std::filesystem::remove_all(m_dir);
    }

    // The program's start-up with the scripts beside the dialog; body runs in the modal run.
    void RunConsole(const std::function<void(CDiagDlg&)>& body) {
        // Stays false when no dialog comes up. Without it, a start-up that fails early would skip
        // the whole body and the test would pass with nothing checked.
        bool ran = false;
        // The hook is called inside InitInstance, while the dialog's modal run is under way. A
        // failed ASSERT in body returns from body alone, so the click on OK still follows and
        // InitInstance can return.
        t::OnModalDialogShown([&](CDialog* dialog) {
            ran = true;
            body(*static_cast<CDiagDlg*>(dialog));
            t::ClickCaptionOk(dialog->GetSafeHwnd());
        });
        CDiagApp app;
        // The runner's users are added before InitInstance, because the link and the dialog are
        // made during that call and are handed over from there.
        app.AddLinkUser([this](CSerialLink* link) { m_runner.SetLink(link); });
        app.AddDialogUser([this](CDiagDlg* dlg) {
            // A null dialog means the tap has to go: it holds the dialog's pointer, which must not
            // be used once the dialog is gone.
            if (dlg == nullptr) return m_runner.SetLineTap(nullptr);
            m_runner.SetLineTap([dlg](ELinkControl line, bool on) { dlg->TapLine(line, on); });
        });
        // As in MFC, false says that the modal run was the whole program and that no message loop
        // follows. By this line the dialog has been closed, so the check of IsRunning below sees
        // what the close left behind.
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(ran) << "the dialog never ran";
        EXPECT_FALSE(m_runner.IsRunning()) << "a script outlived the dialog";
    }
    // The click toggles the box, so this is for a closed port only; the same click on an open port
    // closes it. A failed ASSERT here leaves just this helper, and the caller goes on with its
    // next line.
    void OpenPort(CDiagDlg& dlg) {
        t::Click(dlg.GetDlgItemHwnd(IDC_OPEN));
        ASSERT_TRUE(Await([&] { return m_feed.IsOpen(); }, "the port open"));
    }
    // The click runs the action registered in SetUp, and the launcher has its window by the time
    // the click returns. The reference stays the launcher's; the caller must not delete it.
    CScriptsWindow& OpenScripts(CDiagDlg& dlg) {
        EXPECT_TRUE(t::ClickStatusLineButton(dlg.StatusLineHwnd(), L"scripts"));
        EXPECT_NE(m_launcher.Window(), nullptr);
        return *m_launcher.Window();
    }
    // Runs Qt's events while it waits, since button presses and the script's reports arrive
    // through the event loop and a plain sleep would hold them up. The result is returned so that
    // callers can ASSERT on it, which googletest does not allow in a function that returns a
    // value.
    bool Await(const std::function<bool()>& done, const char* what) {
        bool ok = t::RunEventsUntil(done, wltest::kBoundMs);
        EXPECT_TRUE(wltest::Within(ok, what));
        return ok;
    }
    // Presses a button as assistive technology does, through its press action (an
    // animated click, which lands at the event loop's next turns).
    static void Press(QWidget* button) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // Looks for the accessible name and not the visible label, so a changed caption does not
    // matter. It gives null when no button has the name, and Press then fails at its first
    // assertion.
    static QPushButton* Button(CScriptsWindow& window, const char* name) {
        for (QPushButton* button : window.findChildren<QPushButton*>())
            if (button->accessibleName() == name) return button;
        return nullptr;
    }
    // The count of ended runs is read before the press and must rise above that value, so an
    // earlier run's end cannot satisfy the wait. The second script in a window, for example,
    // starts at 1 and waits for 2. True means only that the run ended; whether it passed is for
    // the caller to check.
    bool RunAndWait(CScriptsWindow& window, const std::string& path) {
        window.SetScript(QString::fromStdString(path));
        int ended = window.RunsEnded();
        Press(Button(window, "run"));
        return Await([&] { return window.RunsEnded() > ended; }, "the script's end");
    }
    // The stream is a temporary, so the file is flushed and closed at the end of its statement,
    // before a script can be started from the path. An existing file of the same name is
    // overwritten.
    std::string Write(const std::string& name, const std::string& text) {
        std::filesystem::path path = m_dir / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // The texts of the journal's marks in the order they were recorded; records of other kinds are
    // passed over. It works on a snapshot, so marks added later need a new call.
    std::vector<std::string> Marks() {
        std::vector<std::string> marks;
        wl::capture::CJournalSnapshot snapshot = m_journal.Snapshot();
        snapshot.ForEach(snapshot.Begin(), snapshot.End(), [&](const wl::capture::SRecord& record) {
            if (record.m_eKind == wl::capture::ERecordKind::Mark) marks.emplace_back(record.m_bytes.begin(), record.m_bytes.end());
            return true;
        });
        return marks;
    }

    // The order of these members matters. The recorder, feed, runner and launcher each take the
    // member before them and the recorder takes the journal, so they are built in this order and
    // destroyed in reverse, the users before what they use. The log capture comes first and so
    // outlives them all.
    wltest::LogCapture m_log;
    wl::capture::CJournal m_journal;
    wl::capture::CLinkRecorder m_recorder{m_journal};
    wl::script::CLineFeed m_feed{&m_recorder};
    wl::script::CScriptRunner m_runner{m_feed};
    wl::script::CScriptsLauncher m_launcher{m_runner};
    std::filesystem::path m_dir;
};

// The scripts share one window, so each run must also replace the steps of the run before: after
// the four steps of dial_ring_answer.lua, soak.lua has to leave a list of exactly one.
TEST_F(ScriptsWindow, TheExamplesPassFromTheWindowWithTheirStepsInTheListAndTheCapture) {
    struct Row {
        const char* file;
        int steps;
    } rows[] = {{"at_basics.lua", 4}, {"dial_ring_answer.lua", 4}, {"soak.lua", 1}};
    RunConsole([&](CDiagDlg& dlg) {
        OpenPort(dlg);
        CScriptsWindow& window = OpenScripts(dlg);
        for (const Row& row : rows) {
            std::string path = std::string(WRENLINE_EXAMPLES) + "/" + row.file;
            ASSERT_TRUE(RunAndWait(window, path)) << row.file;
            // For a row with 4 steps the text must begin "passed: 4 of ". The list's own length is
            // checked on its own below.
            EXPECT_TRUE(window.StateText().startsWith("passed: " + QString::number(row.steps) + " of ")) << row.file << ": "
                << window.StateText().toStdString();
            // Fatal, because the loop below reads rows by index up to this count.
            ASSERT_EQ(window.StepCount(), row.steps) << row.file;
            for (int i = 0; i < row.steps; ++i) {
                EXPECT_EQ(window.StepText(i, kVerdict), "passed") << row.file << " " << window.StepText(i, kFailure).toStdString();
                EXPECT_TRUE(window.StepText(i, kTime).endsWith(" ms"));
                // Script lines count from 1, and toInt gives 0 for text that is no number, so this
                // rejects an empty or garbled cell as well as a zero.
                EXPECT_GT(window.StepText(i, kLine).toInt(), 0);
            }
        }
        // Read once after the last run, so this also shows that a later script leaves the marks of
        // the earlier ones in the journal.
        std::vector<std::string> marks = Marks();
        // Searches for a part of the text, since the marks go on with line numbers and times that
        // differ from run to run.
        auto has = [&](const std::string& text) {
            return std::any_of(marks.begin(), marks.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(has("script at_basics.lua: step 'AT answers OK' begins at line ")) << marks.size();
        EXPECT_TRUE(has("script at_basics.lua: step 'AT answers OK' passed ("));
        EXPECT_TRUE(has("script soak.lua: passed"));
        // As a tap gives them: the link's own lines, and the lamps' counters moved.
        EXPECT_TRUE(m_log.Contains(L"set dtr to 0\n"));
        EXPECT_TRUE(m_log.Contains(L"script: soak: 1000 round trips"));
        // The same two names as the program uses, read from the folder set in SetUpTestSuite. At
        // least 3 entries and not exactly 3, because other tests of the suite add theirs to the
        // same list.
        QStringList recent = QSettings("wrenline", "wrenline").value("scripts/recent").toStringList();
        ASSERT_GE(recent.size(), 3);
        EXPECT_TRUE(recent[0].endsWith("soak.lua")) << "the last run first";
    });
}

// dtr() and rts() from the window are taps on the dialog's boxes: the boxes, the status
// line's levels and the log follow the script as they follow an operator.
TEST_F(ScriptsWindow, AScriptsControlLinesTickTheDialogsBoxesAndTheStatusLineFollows) {
    RunConsole([&](CDiagDlg& dlg) {
        OpenPort(dlg);
        auto ticked = [&](int id) {
            return static_cast<CButton*>(dlg.GetDlgItem(id))->GetCheck() == BST_CHECKED;
        };
        CScriptsWindow& window = OpenScripts(dlg);
        // Cleared once the port is open, so that lines written by the opening do not enter the
        // count of two below.
        m_log.Clear();
        // DTR is turned off twice and ends off; RTS goes off and on again and ends on. The two
        // boxes end in different states, so a mix-up of the lines would show.
        ASSERT_TRUE(RunAndWait(window, Write("lines.lua", "dtr(false)\nrts(false)\nrts(true)\ndtr(false)\n")));
        EXPECT_TRUE(window.StateText().startsWith("passed")) << window.StateText().toStdString();
        EXPECT_FALSE(ticked(IDC_DTR));
        EXPECT_TRUE(ticked(IDC_RTS));
        std::wstring status = t::ShownText(dlg.StatusLineHwnd());
        EXPECT_NE(status.find(L"DTR off \u00B7 RTS on"), std::wstring::npos) << wl::ToUtf8(status);
        // One line for each dtr(false): the second call is carried out and logged although the
        // line is already off.
        EXPECT_EQ(m_log.Count(L"set dtr to 0\n"), 2u);
        EXPECT_TRUE(m_log.Contains(L"set rts to 1\n"));
    });
}

TEST_F(ScriptsWindow, StopEndsARunawayScriptAndAFailureShowsItsTextAndLine) {
    // The loop calls nothing, so the stop has to reach into running Lua code; it cannot wait for
    // the next send or expect.
    std::string spin = Write("spin.lua", "step('spin', function()\n  while true do end\nend)\n");
    std::string fails = Write("fails.lua", "step('AT', function() send('AT') expect('OK') end)\n"
                                           "step('never', function()\n  expect('NEVER', 50)\nend)\n");
    RunConsole([&](CDiagDlg& dlg) {
        OpenPort(dlg);
        CScriptsWindow& window = OpenScripts(dlg);
        // Started by hand and not through RunAndWait, which would wait for an end that comes only
        // with the stop.
        window.SetScript(QString::fromStdString(spin));
        Press(Button(window, "run"));
        ASSERT_TRUE(Await([&] { return window.StepCount() == 1; }, "the step started"));
        EXPECT_TRUE(window.StateText().startsWith("running step 'spin'")) << window.StateText().toStdString();
        EXPECT_FALSE(Button(window, "run")->isEnabled());
        Press(Button(window, "stop"));
        ASSERT_TRUE(Await([&] { return window.RunsEnded() == 1; }, "the stopped script's end"));
        EXPECT_TRUE(window.StateText().contains("stopped")) << window.StateText().toStdString();
        // A stopped step is closed with a verdict; it does not stay open in the list.
        EXPECT_EQ(window.StepText(0, kVerdict), "FAILED");

        // The same window has to run another script after a stop. Its steps replace the stopped
        // one, so index 1 below is the second step of fails.lua.
        ASSERT_TRUE(RunAndWait(window, fails));
        EXPECT_TRUE(window.StateText().startsWith("failed: 1 of 2")) << window.StateText().toStdString();
        EXPECT_EQ(window.StepText(1, kLine), "2");
        EXPECT_TRUE(window.StepText(1, kFailure).startsWith(QString::fromStdString(fails) + ":3: expect 'NEVER' timed out"))
            << window.StepText(1, kFailure).toStdString();
    });
}

TEST_F(ScriptsWindow, EveryColumnOfAStepReadsWholeAndTheFailureTakesTheRest) {
    // A name as the examples give them reads whole; a name of a paragraph takes half the
    // list at most, and reads whole in its tool tip.
    const QString names[] = {"AT+CSQ gives a signal in range", QString("a step named at length ").repeated(8)};
    RunConsole([&](CDiagDlg& dlg) {
        OpenPort(dlg);
        CScriptsWindow& window = OpenScripts(dlg);
        auto* tree = window.findChild<QTreeWidget*>();
        ASSERT_NE(tree, nullptr);
        for (const QString& name : names) {
            // The same file is written anew for each name, and its step fails on purpose, so that
            // the failure column has text to compete for the room.
            std::string fails = Write("named.lua", "step('" + name.toStdString() + "', function()\n  expect('NEVER', 50)\nend)\n");
            ASSERT_TRUE(RunAndWait(window, fails));
            ASSERT_EQ(window.StepCount(), 1);
            QFontMetrics metrics(tree->font());
            const int half = tree->viewport()->width() / 2;
            for (int column : {kVerdict, kStep, kLine, kTime}) {
                // In a viewport 800 wide, half is 400. A text of 200 must get at least 200; one of
                // 1200 needs only 400, and as the step column may not pass half either, it must
                // then be exactly 400.
                const int wanted = std::min(metrics.horizontalAdvance(window.StepText(0, column)), half);
                EXPECT_GE(tree->columnWidth(column), wanted)
                    << "column " << column << " cuts " << window.StepText(0, column).toStdString();
            }
            EXPECT_LE(tree->columnWidth(kStep), half) << "the failure text keeps room";
            EXPECT_EQ(tree->topLevelItem(0)->toolTip(kStep), name);
        }
    });
}

TEST_F(ScriptsWindow, ThePortClosedFromTheDialogDuringAnExpectFailsTheScriptWithoutAHang) {
    // The 20 seconds of the second expect are far above the 10 the test allows, so a script that
    // merely waited out its time would be noticed.
    std::string wait = Write("wait.lua", "step('call', function()\n  send('AT') expect('OK')\n  expect('CONNECT', 20000)\nend)\n"
                                         "step('after', function() send('AT') end)\n");
    RunConsole([&](CDiagDlg& dlg) {
        OpenPort(dlg);
        CScriptsWindow& window = OpenScripts(dlg);
        window.SetScript(QString::fromStdString(wait));
        Press(Button(window, "run"));
        // The close must fall into the long expect. If it came earlier, the script would fail at
        // the send or at the first expect, with another text.
        ASSERT_TRUE(Await([&] { return window.StateText().contains("line 3"); }, "the script waiting at line 3"));
        auto start = std::chrono::steady_clock::now();
        t::Click(dlg.GetDlgItemHwnd(IDC_OPEN));  // "open" unticked: the port closes
        ASSERT_TRUE(Await([&] { return window.RunsEnded() == 1; }, "the script's end after the close"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "not the expect's time-out";
        EXPECT_TRUE(window.StepText(0, kFailure).contains("wait.lua:3: the port was closed"))
            << window.StepText(0, kFailure).toStdString();
        // A failed step does not end the script: the second step still runs, and its send fails on
        // the closed port.
        EXPECT_TRUE(window.StepText(1, kFailure).contains("the port"));
    });
}

// From the window too, a script that cannot run touches nothing of the line: the
// syntax error after a send is found before the send goes.
TEST_F(ScriptsWindow, AScriptThatCannotRunSendsNothingAndSaysWhy) {
    std::filesystem::create_directories(m_dir / "folder.lua");
    struct Row {
        std::string script;
        std::string reason;
    } rows[] = {
        {(m_dir / "no_such.lua").string(), "no_such.lua: cannot read the script: "},
        {(m_dir / "folder.lua").string(), "folder.lua: cannot read the script: it is a folder"},
        {Write("syntax.lua", "dtr(false)\nsend('AT')\nsend('AT'\n"), "syntax.lua:4: "},
    };
    RunConsole([&](CDiagDlg& dlg) {
        OpenPort(dlg);
        CScriptsWindow& window = OpenScripts(dlg);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.script);
            // The number of records so far is also the index of the first one to come. With 12
            // records from the opening, the walk below begins at index 12 and sees this run alone.
            const std::uint64_t before = m_journal.RecordCount();
            ASSERT_TRUE(RunAndWait(window, row.script));
            EXPECT_TRUE(window.StateText().startsWith("error: ")) << window.StateText().toStdString();
            EXPECT_TRUE(window.StateText().contains(QString::fromStdString(row.reason))) << window.StateText().toStdString();
            wl::capture::CJournalSnapshot snapshot = m_journal.Snapshot();
            snapshot.ForEach(before, snapshot.End(), [&](const wl::capture::SRecord& record) {
                EXPECT_EQ(record.m_eKind, wl::capture::ERecordKind::Mark) << "only the script's own marks";
                return true;
            });
        }
    });
}

TEST_F(ScriptsWindow, ClosingTheDialogStopsARunningScript) {
    std::string spin = Write("spin.lua", "send('AT')\nwhile true do end\n");
    RunConsole([&](CDiagDlg& dlg) {
        OpenPort(dlg);
        CScriptsWindow& window = OpenScripts(dlg);
        window.SetScript(QString::fromStdString(spin));
        Press(Button(window, "run"));
        // "AT" and one byte of line ending make 3. Waiting for the write makes sure the script is
        // running when the dialog closes; the check itself is the one in RunConsole, that no
        // script outlives the dialog.
        ASSERT_TRUE(Await([&] { return m_log.Contains(L"wrote 3 bytes\n"); }, "the script's send"));
        // RunConsole closes the dialog with its OK button; the run ends before the link.
    });
}

TEST_F(ScriptsWindow, EveryWayInAndEveryControlIsThereForTheKeyboardAndAssistiveTechnology) {
    // The port stays closed in this test, since no script gets as far as running.
    RunConsole([&](CDiagDlg& dlg) {
        std::vector<std::wstring> buttons = t::StatusLineButtons(dlg.StatusLineHwnd());
        EXPECT_NE(std::find(buttons.begin(), buttons.end(), L"scripts"), buttons.end());
        bool listed = false;
        t::OpenContextMenu(dlg.GetDlgItemHwnd(IDC_OUTPUT), [&](const std::vector<std::wstring>& items) {
            auto it = std::find(items.begin(), items.end(), L"scripts");
            listed = it != items.end();
            // The returned index chooses the item to click, and -1 stands for none. A missing item
            // therefore shows as listed being false.
            return listed ? static_cast<int>(it - items.begin()) : -1;
        });
        EXPECT_TRUE(listed) << "the output list's context menu";
        ASSERT_NE(m_launcher.Window(), nullptr) << "the menu's item opens the window";
        // Hidden first, or the window would already be visible and the wait after the shortcut
        // would prove nothing.
        m_launcher.Window()->hide();
        t::PressKeys(dlg.GetSafeHwnd(), L"Ctrl+Shift+R");
        ASSERT_TRUE(Await([&] { return m_launcher.Window()->isVisible(); }, "the shortcut opening the window"));

        CScriptsWindow& window = *m_launcher.Window();
        struct Row {
            const char* name;
            QAccessible::Role role;
        } rows[] = {
            {"script file", QAccessible::ComboBox}, {"choose a script", QAccessible::Button},
            {"run", QAccessible::Button},           {"stop", QAccessible::Button},
            {"script state", QAccessible::StaticText}, {"steps", QAccessible::Tree},
        };
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&window);
        ASSERT_NE(face, nullptr);
        for (const Row& row : rows) {
            QWidget* found = nullptr;
            for (QWidget* child : window.findChildren<QWidget*>())
                if (child->accessibleName() == row.name) found = child;
            ASSERT_NE(found, nullptr) << row.name;
            QAccessibleInterface* control = QAccessible::queryAccessibleInterface(found);
            ASSERT_NE(control, nullptr) << row.name;
            EXPECT_EQ(control->text(QAccessible::Name), row.name);
            EXPECT_EQ(control->role(), row.role) << row.name;
            // A static text is read but does not take the keyboard, so it is left out of the Tab
            // check.
            if (row.role != QAccessible::StaticText) {
                EXPECT_TRUE(found->focusPolicy() & Qt::TabFocus) << row.name;
            }
        }
        EXPECT_FALSE(Button(window, "stop")->isEnabled()) << "nothing to stop";
        double before = window.font().pointSizeF();
        // One step up multiplies the size by 1.25 and 0 goes back to the start: 10 points become
        // 12.5 and then 10 again.
        window.Zoom(1);
        EXPECT_DOUBLE_EQ(window.font().pointSizeF(), before * 1.25);
        EXPECT_DOUBLE_EQ(window.findChild<QTreeWidget*>()->font().pointSizeF(), before * 1.25) << "the list follows";
        window.Zoom(0);
        EXPECT_DOUBLE_EQ(window.font().pointSizeF(), before);
        // A run without a chosen file says so and starts nothing.
        window.SetScript("");
        Press(Button(window, "run"));
        EXPECT_TRUE(Await([&] { return window.StateText() == "no script chosen"; }, "the run refused"));
        EXPECT_FALSE(window.IsRunning());
    });
}

}  // namespace
