// The line status indicators and their counters: the operations as the link calls them,
// the line events as the monitor thread delivers them, and the XMT pair reached from two
// threads at once.
#include "console_fixture.h"
#include "platform/core/text.h"

#include <cwchar>

#include <string>
#include <thread>

namespace {

using namespace consoletest;

// Each test drives a live dialog from inside RunConsole's body, compares the indicator's pushed
// state and its counter text with expected values, and ends the dialog with the caption's OK. The
// two table tests keep one dialog for the whole table, so counts carry over from row to row and
// the rows only hold in the order given. The log shows set calls that changed nothing, which the
// counters cannot show.
class Indicators : public Console {
protected:
    // An indicator is lit by its pushed state, not by a check mark. The comparison is with the
    // whole state word, so a box that is pushed and also checked or focused does not pass as on.
    bool IsOn(CDiagDlg& dlg, UINT id) { return Box(dlg, id).GetState() == static_cast<UINT>(BST_PUSHED); }
};

// Builds the log line expected from one set call. The state is the button's state before the
// change, so turning a lit indicator off, Line(1, 0, 4), gives "old=1 new=0  state=4 check=0",
// where 4 is BST_PUSHED.
std::wstring Line(int old, int now, int state) {
    return L"old=" + std::to_wstring(old) + L" new=" + std::to_wstring(now) + L"  state=" + std::to_wstring(state) +
           L" check=0\n";
}

// BRK shows the rule for set operations: on, off, off again gives counts 1, 2, 2 but three log
// lines. RCV and XMT flip on each call, so two calls count 2 and end off, and they log nothing.
TEST_F(Indicators, SetOperationsLogEveryCallAndCountEveryChangeTogglesCountEveryCall) {
    RunConsole([&](CDiagDlg& dlg) {
        ILinkOwner& owner = dlg;
        struct Row {
            const char* what;
            std::function<void()> call;
            UINT indicator;
            UINT counter;
            bool on;
            const wchar_t* count;
            std::wstring log;
        } rows[] = {
            {"BRK on", [&] { owner.SetBrkIndicator(true); }, IDC_IND_BRK, IDC_CNT_BRK, true, L"1", Line(0, 1, 0)},
            {"BRK off", [&] { owner.SetBrkIndicator(false); }, IDC_IND_BRK, IDC_CNT_BRK, false, L"2", Line(1, 0, 4)},
            {"BRK off again", [&] { owner.SetBrkIndicator(false); }, IDC_IND_BRK, IDC_CNT_BRK, false, L"2", Line(0, 0, 0)},
            {"CTS off as it is", [&] { owner.SetCtsIndicator(false); }, IDC_IND_CTS, IDC_CNT_CTS, false, L"0", Line(0, 0, 0)},
            {"CTS on", [&] { owner.SetCtsIndicator(true); }, IDC_IND_CTS, IDC_CNT_CTS, true, L"1", Line(0, 1, 0)},
            {"CTS on as it is", [&] { owner.SetCtsIndicator(true); }, IDC_IND_CTS, IDC_CNT_CTS, true, L"1", Line(1, 1, 4)},
            {"DSR on", [&] { owner.SetDsrIndicator(true); }, IDC_IND_DSR, IDC_CNT_DSR, true, L"1", Line(0, 1, 0)},
            {"DSR on as it is", [&] { owner.SetDsrIndicator(true); }, IDC_IND_DSR, IDC_CNT_DSR, true, L"1", Line(1, 1, 4)},
            {"RLSD on", [&] { owner.SetRlsdIndicator(true); }, IDC_IND_RLSD, IDC_CNT_RLSD, true, L"1", Line(0, 1, 0)},
            {"RLSD off", [&] { owner.SetRlsdIndicator(false); }, IDC_IND_RLSD, IDC_CNT_RLSD, false, L"2", Line(1, 0, 4)},
            {"RING as an event rings it", [&] {
                 // On and off are two changes, so one ring adds 2 to the count and leaves the
                 // indicator dark, with both log lines in order.
                 owner.SetRingIndicator(true);
                 owner.SetRingIndicator(false);
             }, IDC_IND_RING, IDC_CNT_RING, false, L"2", Line(0, 1, 0) + Line(1, 0, 4)},
            {"RCV", [&] { owner.ToggleRcvIndicator(); }, IDC_IND_RCV, IDC_CNT_RCV, true, L"1", L""},
            {"RCV again", [&] { owner.ToggleRcvIndicator(); }, IDC_IND_RCV, IDC_CNT_RCV, false, L"2", L""},
            {"XMT", [&] { owner.ToggleXmtIndicator(); }, IDC_IND_XMT, IDC_CNT_XMT, true, L"1", L""},
            {"XMT again", [&] { owner.ToggleXmtIndicator(); }, IDC_IND_XMT, IDC_CNT_XMT, false, L"2", L""},
            {"the overflow hooks show nothing", [&] {
                 // No indicator belongs to these hooks; the row looks at DCD, which no other row
                 // touches, and at the log staying empty.
                 owner.OnRxOverflow();
                 owner.OnTxOverflow();
             }, IDC_IND_DCD, IDC_CNT_DCD, false, L"0", L""},
        };
        for (const Row& row : rows) {
            // Clearing before the call lets the whole log text be compared below, so an extra line
            // fails the row as surely as a missing one.
            m_log.Clear();
            row.call();
            EXPECT_EQ(IsOn(dlg, row.indicator), row.on) << row.what;
            EXPECT_EQ(TextOf(dlg, row.counter), row.count) << row.what;
            EXPECT_EQ(Box(dlg, row.indicator).GetCheck(), BST_UNCHECKED) << row.what << ": the check state never moves";
            EXPECT_EQ(m_log.Text(), row.log) << row.what;
        }
        EXPECT_EQ(TextOf(dlg, IDC_CNT_DCD), L"0") << "DCD has no operation";
        EXPECT_FALSE(IsOn(dlg, IDC_IND_DCD));
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// BRK follows the event mask: an event without EV_BREAK turns it off, which is why EV_ERR takes
// its count from 1 to 2. CTS, DSR and RLSD take their level from the modem status, so a second
// EV_CTS with the line still up adds nothing. RING counts 2 though no status here carries a ring
// bit.
TEST_F(Indicators, LineEventsFromTheMonitorMoveTheIndicators) {
    struct Row {
        const char* what;
        DWORD mask;
        DWORD status;
        const wchar_t* brk;
        const wchar_t* cts;
        const wchar_t* dsr;
        const wchar_t* ring;
        const wchar_t* rlsd;
    } rows[] = {
        {"break", EV_BREAK, 0, L"1", L"0", L"0", L"0", L"0"},
        {"an event without break", EV_ERR, 0, L"2", L"0", L"0", L"0", L"0"},
        {"CTS up", EV_CTS, MS_CTS_ON, L"2", L"1", L"0", L"0", L"0"},
        {"CTS as it is", EV_CTS, MS_CTS_ON, L"2", L"1", L"0", L"0", L"0"},
        {"DSR up", EV_DSR, MS_CTS_ON | MS_DSR_ON, L"2", L"1", L"1", L"0", L"0"},
        {"carrier", EV_RLSD, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON, L"2", L"1", L"1", L"0", L"1"},
        {"ring", EV_RING, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON, L"2", L"1", L"1", L"2", L"1"},
        {"carrier lost", EV_RLSD, MS_CTS_ON | MS_DSR_ON, L"2", L"1", L"1", L"2", L"2"},
    };
    RunConsole([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        ASSERT_TRUE(Port());
        // The monitor must already be waiting, or its first entry into the wait would be taken for
        // the end of the first row's event.
        ASSERT_TRUE(Await([&] { return Port()->WaitsEntered() >= 1; }, "the monitor waits for events"));
        for (const Row& row : rows) {
            // Read before the event is pushed: a quick monitor could handle it and wait again
            // first, and the rise looked for below would then never come.
            int waits = Port()->WaitsEntered();
            // The status goes in before the event, since the monitor may ask for it as soon as it
            // wakes.
            Port()->SetModemStatus(row.status);
            Port()->PushEvent(row.mask);
            // Handled once the monitor waits for the next event.
            if (!Await([&] { return Port()->WaitsEntered() > waits; }, row.what)) break;
            EXPECT_EQ(TextOf(dlg, IDC_CNT_BRK), row.brk) << row.what;
            EXPECT_EQ(TextOf(dlg, IDC_CNT_CTS), row.cts) << row.what;
            EXPECT_EQ(TextOf(dlg, IDC_CNT_DSR), row.dsr) << row.what;
            EXPECT_EQ(TextOf(dlg, IDC_CNT_RING), row.ring) << row.what;
            EXPECT_EQ(TextOf(dlg, IDC_CNT_RLSD), row.rlsd) << row.what;
            EXPECT_EQ(TextOf(dlg, IDC_CNT_DCD), L"0") << row.what;
            EXPECT_FALSE(IsOn(dlg, IDC_IND_RING)) << row.what << ": a ring ends off";
            EXPECT_EQ(IsOn(dlg, IDC_IND_BRK), row.mask == EV_BREAK) << row.what;
        }
        // The log is not cleared between rows, so this covers the whole run: 8 for BRK, 2 for CTS,
        // 1 for DSR, 2 for RLSD and 2 for RING make 15.
        EXPECT_EQ(m_log.Count(L"old="), std::size(rows) + 7u)
            << "one line a set call: BRK's on every event, one for each CTS, DSR and RLSD event, two for RING";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// The second thread's toggles need this thread to serve them, so the loop here mixes its own
// toggles with event handling to make the two overlap.
TEST_F(Indicators, XmtToggledFromBothThreadsAtOnceCountsEveryToggle) {
    RunConsole([&](CDiagDlg& dlg) {
        constexpr int kEach = 400;
        std::atomic<bool> done{false};
        std::thread monitor([&] {
            for (int i = 0; i < kEach; ++i) dlg.ToggleXmtIndicator();
            // Set after the last toggle has returned, so once it reads true the join cannot wait
            // on a call still to be served.
            done = true;
        });
        for (int i = 0; i < kEach; ++i) {
            dlg.ToggleXmtIndicator();
            t::RunPendingEvents();
        }
        if (!Await([&] { return done.load(); }, "the other thread's toggles were served")) {
            // It can only finish once its calls are served: keep serving them.
            while (!done) t::RunPendingEvents();
        }
        monitor.join();
        // A lost update would leave the count under 800. The indicator alone would not tell, as
        // losing two flips also leaves it off.
        EXPECT_EQ(TextOf(dlg, IDC_CNT_XMT), std::to_wstring(2 * kEach));
        EXPECT_FALSE(IsOn(dlg, IDC_IND_XMT)) << "an even number of flips leaves it off";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// Every count the counter can show stays readable in its own box, at any zoom: in a
// smaller face or shortened ("10k", "2.1G"), with the exact count in the tool tip and for
// assistive technology, and the counter's own text exact.
TEST_F(Console, EveryCountStaysReadableInItsBoxWithTheExactCountAtHand) {
    RunConsole([&](CDiagDlg& dlg) {
        HWND counter = dlg.GetDlgItemHwnd(IDC_CNT_RCV);
        HWND lamp = dlg.GetDlgItemHwnd(IDC_IND_RCV);
        for (double zoom : {1.0, 1.25, 2.0}) {
            dlg.SetZoom(zoom);
            for (const wchar_t* count : {L"7", L"9999", L"10120", L"999999", L"1234567", L"2147483647", L"-2147483648"}) {
                SCOPED_TRACE(testing::Message() << wl::ToUtf8(count) << " at zoom " << zoom);
                // The text is set directly, since toggling could not reach counts as large as
                // these, or a negative one.
                dlg.GetDlgItem(IDC_CNT_RCV)->SetWindowText(count);
                EXPECT_TRUE(t::TextFits(counter)) << wl::ToUtf8(t::ShownText(counter));
                EXPECT_EQ(TextOf(dlg, IDC_CNT_RCV), count) << "the counter's own text";
                EXPECT_EQ(t::Accessible(counter).description, count);
                EXPECT_EQ(t::Accessible(lamp).description, count);
                std::wstring shown = t::ShownText(counter);
                // A shortened form may not be longer than the exact count, except that up to four
                // characters are allowed for short ones: the limit is 4 for "7" and 5 for "10120".
                EXPECT_LE(shown.size(), std::max<std::size_t>(4, std::wcslen(count))) << wl::ToUtf8(shown);
                // The tool tip is there only when the box shows something other than the exact
                // count; otherwise it is empty.
                EXPECT_EQ(t::ToolTipOf(counter), shown == count ? L"" : count) << wl::ToUtf8(shown);
            }
        }
        // The counts the window itself cannot fit at 1:1 are shortened, not cut.
        dlg.SetZoom(1.0);
        // 2147483647 is about 2.147 thousand million, shown with one decimal as "2.1G".
        dlg.GetDlgItem(IDC_CNT_RCV)->SetWindowText(L"2147483647");
        EXPECT_EQ(t::ShownText(counter), L"2.1G");
        dlg.GetDlgItem(IDC_CNT_RCV)->SetWindowText(L"10120");
        std::wstring shown = t::ShownText(counter);
        // Either form will do, because whether five digits fit in a smaller face depends on the
        // font.
        EXPECT_TRUE(shown == L"10120" || shown == L"10k") << wl::ToUtf8(shown);
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

}  // namespace
