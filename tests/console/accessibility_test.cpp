// What a screen reader gets of the console, through Qt's accessibility API as AT-SPI's
// bridge asks it: every control of the template with its role, name and state, the
// lamps with their counters, the bit cells, the list's rows, the bar's buttons and
// menus, the status line; and actions that do exactly what a tap does.
#include "board/board_registers.h"
#include "console_fixture.h"
#include "platform/core/text.h"

#include <algorithm>
#include <map>

namespace {

using namespace consoletest;

using Actions = std::vector<std::string>;
// Expected action lists are compared whole and in order, so an extra action on a control fails a
// test just as a missing one does.
const Actions kToggle{"Toggle"};
const Actions kPress{"Press"};
// For controls that are only read: lamps, counters and the list itself offer no action.
const Actions kNone{};

// Looks up each control by its id while the dialog runs and compares what the accessibility
// interface reports with a table of start-up states. Ril and Dbg are the two boxes that start
// ticked, and the counters start at 0.
TEST_F(Console, EveryControlOfTheTemplateHasItsRoleNameAndState) {
    // The body works on the live dialog and closes it with the click at its end. That is why it
    // uses EXPECT: a failing ASSERT would return from the lambda before the click.
    RunConsole([&](CDiagDlg& dlg) {
        // A lamp's row is a disabled check box without actions whose description is its counter's
        // text. The same number appears as the description of the counter's own label.
        struct Row {
            UINT id;
            const char* role;
            std::wstring name;
            bool checked, disabled;
            Actions actions;
            std::wstring description;
        } rows[] = {
            {IDC_DTR, "check box", L"DTR", false, false, kToggle, L""},
            {IDC_RTS, "check box", L"RTS", false, false, kToggle, L""},
            {IDC_BRK, "check box", L"BRK", false, false, kToggle, L""},
            {IDC_IND_DSR, "check box", L"DSR indicator", false, true, kNone, L"0"},
            {IDC_IND_CTS, "check box", L"CTS indicator", false, true, kNone, L"0"},
            {IDC_IND_BRK, "check box", L"BRK indicator", false, true, kNone, L"0"},
            {IDC_IND_DCD, "check box", L"DCD indicator", false, true, kNone, L"0"},
            {IDC_IND_RING, "check box", L"RING indicator", false, true, kNone, L"0"},
            {IDC_IND_RLSD, "check box", L"RLSD indicator", false, true, kNone, L"0"},
            {IDC_INPUT, "text", L"transmit text", false, false, {}, L""},
            {IDC_HEX, "check box", L"Hex", false, false, kToggle, L""},
            {IDC_XMIT, "push button", L"xmit", false, false, kPress, L""},
            {IDC_IR, "check box", L"IR", false, false, kToggle, L""},
            {IDC_RIL, "check box", L"Ril", true, false, kToggle, L""},
            {IDC_OUTPUT, "list", L"output", false, false, kNone, L""},
            {IDC_GSM, "check box", L"GSM", false, false, kToggle, L""},
            {IDC_MODE, "check box", L"Mode", false, false, kToggle, L""},
            {IDC_CNT_DSR, "label", L"DSR count", false, false, kNone, L"0"},
            {IDC_CNT_CTS, "label", L"CTS count", false, false, kNone, L"0"},
            {IDC_CNT_BRK, "label", L"BRK count", false, false, kNone, L"0"},
            {IDC_CNT_DCD, "label", L"DCD count", false, false, kNone, L"0"},
            {IDC_CNT_RING, "label", L"RING count", false, false, kNone, L"0"},
            {IDC_CNT_RLSD, "label", L"RLSD count", false, false, kNone, L"0"},
            {IDC_IND_RCV, "check box", L"RCV indicator", false, true, kNone, L"0"},
            {IDC_CNT_RCV, "label", L"RCV count", false, false, kNone, L"0"},
            {IDC_IND_XMT, "check box", L"XMT indicator", false, true, kNone, L"0"},
            {IDC_CNT_XMT, "label", L"XMT count", false, false, kNone, L"0"},
            {IDC_COM, "check box", L"com", false, false, kToggle, L""},
            {IDC_MEM, "check box", L"mem", false, false, kToggle, L""},
            {IDC_DBG, "check box", L"Dbg", true, false, kToggle, L""},
            {IDC_OPEN, "check box", L"open", false, false, kToggle, L""},
            {IDC_BITS, "check box", L"bits", false, false, kToggle, L""},
        };
        // This counts the table, not the dialog. A control added to the template needs a row here
        // and a higher number, or it goes unchecked.
        EXPECT_EQ(std::size(rows), 32u) << "every control of the template";
        for (const Row& row : rows) {
            t::AccessibleView a = t::Accessible(dlg.GetDlgItemHwnd(static_cast<int>(row.id)));
            EXPECT_TRUE(a.found) << row.id;
            EXPECT_EQ(a.role, row.role) << row.id;
            EXPECT_EQ(a.name, row.name) << row.id;
            EXPECT_EQ(a.checked, row.checked) << row.id;
            EXPECT_EQ(a.disabled, row.disabled) << row.id;
            // The text field's actions are left out of the comparison, so the empty list in its
            // row states no expectation.
            if (std::string(row.role) != "text") {
                EXPECT_EQ(a.actions, row.actions) << row.id;
            }
            EXPECT_EQ(a.description, row.description) << row.id;
            // An unticked box and a control that cannot be ticked both report checked as false;
            // only this flag tells them apart.
            if (std::string(row.role) == "check box") {
                EXPECT_TRUE(a.checkable) << row.id;
            }
            // The rows marked disabled are exactly the lamps, so the flag also picks out the
            // controls that must be read-only.
            if (row.disabled) {
                EXPECT_TRUE(a.readOnly) << row.id << ": a lamp is read-only";
            }
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// No two controls read alike: every name of the template's controls and the bar's
// buttons is its own; each counter is labelled by its lamp and the lamp labels it; a
// list row's name leaves out the line ends it begins and ends with.
TEST_F(Console, EachControlReadsApartAndEachCounterIsTiedToItsLamp) {
    RunConsole([&](CDiagDlg& dlg) {
        // Counts how many controls answer to each name. Two controls without a name would meet
        // under the empty string and fail as well.
        std::map<std::wstring, int> names;
        for (UINT id : {IDC_DTR, IDC_RTS, IDC_BRK, IDC_IND_DSR, IDC_IND_CTS, IDC_IND_BRK, IDC_IND_DCD, IDC_IND_RING,
                        IDC_IND_RLSD, IDC_INPUT, IDC_HEX, IDC_XMIT, IDC_IR, IDC_RIL, IDC_OUTPUT, IDC_GSM, IDC_MODE,
                        IDC_CNT_DSR, IDC_CNT_CTS, IDC_CNT_BRK, IDC_CNT_DCD, IDC_CNT_RING, IDC_CNT_RLSD, IDC_IND_RCV,
                        IDC_CNT_RCV, IDC_IND_XMT, IDC_CNT_XMT, IDC_COM, IDC_MEM, IDC_DBG, IDC_OPEN, IDC_BITS})
            ++names[t::Accessible(dlg.GetDlgItemHwnd(static_cast<int>(id))).name];
        HWND bar = dlg.CommandBar().GetSafeHwnd();
        // The bar's buttons are reached as children by position, not by a dialog id, so they are
        // added to the same count separately.
        for (int i = 0; i < 3; ++i) ++names[t::AccessibleChild(bar, i).name];
        for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << wl::ToUtf8(name) << " names more than one control";

        // One row for each lamp and its counter, with the text their names share: "DSR" stands for
        // "DSR indicator" and "DSR count".
        struct Pair {
            UINT lamp, counter;
            const wchar_t* text;
        } pairs[] = {{IDC_IND_DSR, IDC_CNT_DSR, L"DSR"},    {IDC_IND_CTS, IDC_CNT_CTS, L"CTS"},
                     {IDC_IND_BRK, IDC_CNT_BRK, L"BRK"},    {IDC_IND_DCD, IDC_CNT_DCD, L"DCD"},
                     {IDC_IND_RING, IDC_CNT_RING, L"RING"}, {IDC_IND_RLSD, IDC_CNT_RLSD, L"RLSD"},
                     {IDC_IND_RCV, IDC_CNT_RCV, L"RCV"},    {IDC_IND_XMT, IDC_CNT_XMT, L"XMT"}};
        for (const Pair& p : pairs) {
            t::AccessibleView counter = t::Accessible(dlg.GetDlgItemHwnd(static_cast<int>(p.counter)));
            t::AccessibleView lamp = t::Accessible(dlg.GetDlgItemHwnd(static_cast<int>(p.lamp)));
            // The relation is checked from both ends, and against a list of one, so a second label
            // on a counter or a second target of a lamp fails too.
            EXPECT_EQ(counter.labelledBy, std::vector<std::wstring>{std::wstring(p.text) + L" indicator"}) << p.counter;
            EXPECT_EQ(lamp.labelFor, std::vector<std::wstring>{std::wstring(p.text) + L" count"}) << p.lamp;
        }

        HWND list = dlg.GetDlgItemHwnd(IDC_OUTPUT);
        // Line ends at the edges are dropped, while a carriage return inside the row is kept as
        // the visible symbol U+240D. A row made of nothing but a line end must still say
        // something, hence "blank line".
        struct Row {
            const wchar_t* text;
            std::wstring name;
        } rows[] = {
            {L"\nOK\r", L"OK"}, {L"\nAT+CSQ", L"AT+CSQ"}, {L"x\rOK", L"x\u240DOK"}, {L"\r", L"blank line"}, {L"\n", L"blank line"},
        };
        for (const Row& r : rows) {
            // The list may already hold rows, so the count taken before the add serves as the
            // index of the new one. Reading it after the add would point one past the row.
            int index = List(dlg).GetCount();
            List(dlg).AddString(CString(r.text));
            EXPECT_EQ(t::AccessibleChild(list, index).name, r.name);
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(Console, LampsCellsListBarAndStatusLineReadAsTheyShow) {
    // Set before the console runs, so that the panels find these values when they come up.
    // Direction 0x3 makes bits 0 and 1 outputs, and level 0x1 sets bit 0 alone.
    Regs().m_values = {{REG_BANK1_LEVEL, 0x1}, {REG_BANK1_DIR, 0x3}};
    RunConsole([&](CDiagDlg& dlg) {
        HWND dsr = dlg.GetDlgItemHwnd(IDC_IND_DSR);
        // Lighting the lamp once must both tick it and move its counter from 0 to 1, which is read
        // back as the description.
        dlg.SetDsrIndicator(true);
        EXPECT_TRUE(t::Accessible(dsr).checked) << "a lit lamp reads checked";
        EXPECT_EQ(t::Accessible(dsr).description, L"1") << "its counter";

        // Panel 1 follows from the seeded registers: bit 0 is a high output, bit 1 a low output,
        // and bit 31 an input with its level clear. Panel 2 is probed on both sides of an edge, as
        // bit 15 can be used and bit 16 cannot.
        struct Cell {
            int panel, bit;
            bool checked, disabled;
            std::wstring description;
        } cells[] = {
            {1, 0, true, false, L"output"}, {1, 1, false, false, L"output"}, {1, 31, false, false, L"input"},
            {2, 15, false, false, L"input"}, {2, 16, false, true, L"input"},
        };
        for (const Cell& c : cells) {
            CBitPanel* panel = c.panel == 1 ? dlg.Panel1() : dlg.Panel2();
            t::AccessibleView a = t::Accessible(panel->Cell(c.bit).GetSafeHwnd());
            std::wstring name = L"panel " + std::to_wstring(c.panel) + L" bit " + std::to_wstring(c.bit);
            EXPECT_EQ(a.name, name);
            EXPECT_EQ(a.role, "check box") << c.bit;
            EXPECT_EQ(a.checked, c.checked) << name;
            EXPECT_EQ(a.description, c.description) << name;
            // A cell that is out of use shows here by offering no actions at all. A usable one
            // offers both, whether it is an input or an output.
            EXPECT_EQ(a.actions, c.disabled ? Actions{} : (Actions{"Press", "tap and hold"})) << name;
        }

        HWND list = dlg.GetDlgItemHwnd(IDC_OUTPUT);
        // Taken before the add: it gives both the index of the new row and the base for the child
        // count, which must grow by exactly one.
        int rows = List(dlg).GetCount();
        List(dlg).AddString(CString(L"x\rOK"));
        EXPECT_EQ(t::Accessible(list).children, rows + 1);
        t::AccessibleView row = t::AccessibleChild(list, rows);
        EXPECT_EQ(row.role, "list item");
        EXPECT_EQ(row.name, L"x\u240DOK") << "the row as shown";

        HWND bar = dlg.CommandBar().GetSafeHwnd();
        EXPECT_EQ(t::Accessible(bar).role, "tool bar");
        EXPECT_EQ(t::Accessible(bar).children, 3);
        // In the order of the buttons on the bar; position 1, the speed menu, is the one opened
        // below.
        const std::wstring labels[] = {L"port menu", L"speed menu", L"bits menu"};
        for (int i = 0; i < 3; ++i) {
            t::AccessibleView b = t::AccessibleChild(bar, i);
            EXPECT_EQ(b.role, "push button") << i;
            EXPECT_EQ(b.name, labels[i]);
            // Searches for Press instead of comparing the whole list, so a menu button may offer
            // further actions.
            EXPECT_NE(std::find(b.actions.begin(), b.actions.end(), "Press"), b.actions.end()) << i;
        }
        std::vector<t::AccessibleView> speeds = t::AccessibleMenuOf(bar, 1);
        EXPECT_EQ(speeds.size(), 4u);
        for (const t::AccessibleView& item : speeds) {
            EXPECT_EQ(item.role, "menu item");
            // Compares two truth values, so it demands the tick on 115200 and equally demands that
            // the other speeds have none.
            EXPECT_EQ(item.checked, item.name == L"115200") << "the current speed is the checked item";
        }

        t::AccessibleView status = t::Accessible(dlg.StatusLineHwnd());
        EXPECT_EQ(status.role, "status bar");
        // Searching backwards from position 0 can only match at the very start, so this tests the
        // prefix. Whatever the status line adds after the line settings is left open, and a
        // failure prints the whole text.
        EXPECT_EQ(status.name.rfind(L"COM2: test port \u00B7 closed; 115200 8n1", 0), 0u) << status.name;
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// The log of what follows act, from a clean log.
template <class F>
std::wstring LogOf(wltest::LogCapture& log, F act) {
    // Clearing first keeps earlier lines out. The text is read as soon as act returns, so only
    // lines written by then are compared.
    log.Clear();
    act();
    return log.Text();
}

// Performs each change twice, once through the accessibility action and once by a click, and
// requires identical log text. This catches an action that sets the control's state without
// running what a tap runs.
TEST_F(Console, AnActionDoesWhatATapDoesWithTheSameLogLines) {
    // Direction 0x1 makes cell 0 an output that starts low, so one press raises it. The other
    // cells of panel 1 stay inputs, which the hold on cell 5 needs.
    Regs().m_values = {{REG_BANK1_LEVEL, 0x0}, {REG_BANK1_DIR, 0x1}};
    RunConsole([&](CDiagDlg& dlg) {
        // Done ahead of the rows, so both ways run with the same open control, and the lines it
        // logs are cleared before the first capture.
        Tap(dlg, IDC_OPEN);
        // changed tells whether the control is on after the action. The xmit button keeps no state
        // of its own, so its row answers true and relies on the log comparison.
        struct Row {
            const char* what;
            HWND control;
            std::string action;
            std::function<bool()> changed;
        } rows[] = {
            {"DTR", dlg.GetDlgItemHwnd(IDC_DTR), "Toggle", [&] { return IsTicked(dlg, IDC_DTR); }},
            {"RTS", dlg.GetDlgItemHwnd(IDC_RTS), "Toggle", [&] { return IsTicked(dlg, IDC_RTS); }},
            {"mem", dlg.GetDlgItemHwnd(IDC_MEM), "Toggle", [&] { return IsTicked(dlg, IDC_MEM); }},
            {"xmit", dlg.GetDlgItemHwnd(IDC_XMIT), "Press", [] { return true; }},
            {"tap on an output cell", dlg.Panel1()->Cell(0).GetSafeHwnd(), "Press",
             [&] { return dlg.Panel1()->Cell(0).GetLevel(); }},
        };
        // Traced for DTR: the action turns it on and is logged, a tap turns it off unlogged, and a
        // second tap turns it on and is logged. Both captures thus cover the same step from off to
        // on; without the middle tap the second would log the opposite change.
        for (const Row& row : rows) {
            std::wstring byAction =
                LogOf(m_log, [&] { EXPECT_TRUE(t::DoAccessibleAction(row.control, row.action)) << row.what; });
            // Must be checked before the tap that undoes the change. It shows that the action took
            // effect, which two equally empty logs would not.
            EXPECT_TRUE(row.changed()) << row.what;
            // Back as it was, then the same change by a tap: the same lines.
            t::Click(row.control);
            std::wstring byTap = LogOf(m_log, [&] { t::Click(row.control); });
            EXPECT_EQ(byAction, byTap) << row.what;
        }
        // The cell has to start as an input, or the change of direction below could not be told
        // from a hold that did nothing.
        HWND cell = dlg.Panel1()->Cell(5).GetSafeHwnd();
        EXPECT_EQ(t::Accessible(cell).description, L"input");
        // Shortened before the hold begins, so that the test does not have to sit through a hold
        // of normal length.
        t::SetPressAndHoldInterval(1);
        std::wstring hold = LogOf(m_log, [&] { EXPECT_TRUE(t::DoAccessibleAction(cell, "tap and hold")); });
        EXPECT_EQ(t::Accessible(cell).description, L"output") << "tap-and-hold turns the direction";
        // The changed description shows the result; this line in the log shows that it came by way
        // of the hold handling.
        EXPECT_NE(hold.find(L"taphold\n"), std::wstring::npos) << hold;
        // Asking for an action that the lamp does not offer must be refused, in keeping with the
        // empty action list it reports.
        EXPECT_FALSE(t::DoAccessibleAction(dlg.GetDlgItemHwnd(IDC_IND_DSR), "Toggle")) << "a lamp takes no action";
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

}  // namespace
