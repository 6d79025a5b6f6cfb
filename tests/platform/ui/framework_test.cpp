// The window framework as the console uses it: templates in dialog units, data exchange,
// message maps with reflection, the button, list and edit messages, timers, and the two
// ways a modal dialog ends.
#include "platform/core/kernel.h"
#include "platform/ui/framework.h"
#include "platform/ui/frame.h"
#include "platform/ui/testing.h"
#include "tests/support/bound.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace t = wl::ui::testing;
using wltest::kBoundMs;

// These ids tie a template row to its DDX_Control call, its message map entry and the lookups in
// the tests. They stay outside 1201 to 1249, which the dialog maps to OnItem, and away from 1 and
// 2, which would end the dialog.
constexpr UINT kCheck = 1000;
constexpr UINT kLeftCheck = 1019;
constexpr UINT kIndicator = 1006;
constexpr UINT kPush = 1020;
constexpr UINT kEdit = 1018;
constexpr UINT kList = 1010;
constexpr UINT kCounter = 1027;

// Positions and sizes are in dialog units, and TemplateUnitsBecomePixelsThroughTheFontsBaseUnits
// repeats them, so a change here needs the same change there. kCheck stands first because a test
// expects the first tab stop to hold the focus. The style of kIndicator makes it a disabled
// push-like box, and that of kCounter leaves it without a tab stop.
const DLGITEMTEMPLATE_ROW kRows[] = {
    {L"BUTTON", kCheck, L"DTR", 0, 0, 25, 10, 0x50010003, 0},
    {L"BUTTON", kIndicator, L"DSR", 0, 10, 16, 10, 0x58011003, 0},
    {L"EDIT", kEdit, nullptr, 0, 31, 122, 12, 0x50811084, 0},
    {L"BUTTON", kLeftCheck, L"Hex", 110, 0, 23, 10, 0x50010023, 0},
    {L"BUTTON", kPush, L"xmit", 122, 31, 13, 14, 0x50010000, 0},
    {L"LISTBOX", kList, nullptr, 0, 52, 137, 63, 0x50B10101, 0},
    {L"STATIC", kCounter, L"0", 0, 22, 14, 8, 0x50020002, 0},
};
// The 7 has to match the number of rows in kRows. The closing 24 is the height of the command bar
// band in pixels: it is added after the conversion from dialog units, so it does not scale with
// the font.
const DLGTEMPLATE_TABLE kTemplate = {
    901, 0, 0, 137, 149, L"framework", L"System", 8, 0x90C800C0, 0x80040000, kRows, 7, 24};

// An owner-drawn child that reflects its clicked notification, as a bit cell does.
class CReflectingButton : public CButton {
public:
    int m_nClicked = 0;
    // Counts paints, so a test can compare how often the cell was drawn with how often it was
    // invalidated.
    int m_nDrawn = 0;
    int m_nVersion = 0;       // what the program last changed, as a number
    int m_nDrawnVersion = -1;  // the change the last paint showed

protected:
    // Copies the version at the moment of painting. A test that changes m_nVersion can then tell
    // whether the newest change has reached the screen or only an earlier one.
    void DrawItem(LPDRAWITEMSTRUCT item) override {
        ++m_nDrawn;
        m_nDrawnVersion = m_nVersion;
        CDC::FromHandle(item->hDC)->FillSolidRect(&item->rcItem, RGB(0, 0, 0));
    }
    // Runs when the parent hands the button's own BN_CLICKED back to it, so the count shows that
    // reflection worked.
    void OnClicked() { ++m_nClicked; }
    DECLARE_MESSAGE_MAP()
};

// The reflect row makes the button handle its own notification; an ordinary ON_BN_CLICKED row
// would belong in the parent's map.
BEGIN_MESSAGE_MAP(CReflectingButton, CButton)
    ON_CONTROL_REFLECT(BN_CLICKED, OnClicked)
END_MESSAGE_MAP()

class CTestDlg : public CDialog {
public:
    // Only the template is taken here. The window comes with Create or DoModal, so a test can
    // still set m_bStartTimer after construction.
    CTestDlg() : CDialog(kTemplate, nullptr) {}

    // The wrappers have no window until DoDataExchange binds them. kPush has no wrapper here, so
    // tests reach it through GetDlgItemHwnd.
    CButton m_chkDtr, m_indDsr, m_chkHex;
    CEdit m_edtInput;
    CListBox m_lstOutput;
    CStatic m_cntDsr;
    // A log that OnInitDialog and the handlers append to in the order they run. Tests compare it
    // whole, so an extra, missing or misplaced call fails them.
    std::vector<std::string> m_calls;
    // Read once, in OnInitDialog, so it has to be set before the window is created.
    bool m_bStartTimer = false;

protected:
    // Binds each wrapper to the control with its id. It is reached through CDialog::OnInitDialog,
    // so code that runs before that call finds the wrappers unbound.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, kCheck, m_chkDtr);
        DDX_Control(pDX, kIndicator, m_indDsr);
        DDX_Control(pDX, kLeftCheck, m_chkHex);
        DDX_Control(pDX, kEdit, m_edtInput);
        DDX_Control(pDX, kList, m_lstOutput);
        DDX_Control(pDX, kCounter, m_cntDsr);
    }
    BOOL OnInitDialog() override {
        // The base call runs the data exchange and has to come first: the next line records
        // whether m_chkDtr has a window by then.
        CDialog::OnInitDialog();
        m_calls.push_back(m_chkDtr.GetSafeHwnd() ? "init, bound" : "init, unbound");
        // With no callback given, the ticks arrive as WM_TIMER and reach OnTimer through the
        // message map.
        if (m_bStartTimer) SetTimer(1, 10, nullptr);
        return TRUE;
    }
    // Logs the check state as the handler sees it. "dtr 1" after the first tap therefore proves
    // that the box toggled before the handler ran.
    void OnDtr() { m_calls.push_back("dtr " + std::to_string(m_chkDtr.GetCheck())); }
    void OnXmit() { m_calls.push_back("xmit"); }
    void OnItem(UINT id) { m_calls.push_back("item " + std::to_string(id)); }
    void OnClose() {
        m_calls.push_back("close");
        // The default handling is what cancels the dialog; without this call the close box would
        // leave DoModal running.
        CDialog::OnClose();
    }
    void OnTimer(UINT_PTR id) {
        m_calls.push_back("timer " + std::to_string(id));
        // The log already holds the "init" entry, so a size of 4 means the third tick: 1 + 3 = 4.
        // Killing the timer there keeps the log at exactly four entries.
        if (m_calls.size() >= 4) KillTimer(1);
        CDialog::OnTimer(id);
    }
    // The 7 is an arbitrary value that the sender must get back from SendMessage, which shows that
    // a handler's result travels through the map.
    LRESULT OnUser(WPARAM w, LPARAM l) {
        m_calls.push_back("user " + std::to_string(w) + " " + std::to_string(l));
        return 7;
    }
    DECLARE_MESSAGE_MAP()
};

// Both ends of the command range belong to it: 1201 and 1249 reach OnItem, while 1200 and 1250 do
// not.
BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
    ON_BN_CLICKED(kCheck, OnDtr)
    ON_BN_CLICKED(kPush, OnXmit)
    ON_WM_CLOSE()
    ON_WM_TIMER()
    ON_MESSAGE(WM_USER + 1, OnUser)
    ON_COMMAND_RANGE(1201, 1249, OnItem)
END_MESSAGE_MAP()

class Framework : public ::testing::Test {
protected:
    // Runs once for the suite, before the first dialog is created.
    static void SetUpTestSuite() { t::StartOffscreen(); }
    // Each test gets a fresh modeless dialog, so its log starts with the single entry "init,
    // bound". The assertion stops a test whose window could not be made.
    void SetUp() override { ASSERT_TRUE(m_dlg.Create()); }
    void TearDown() override { m_dlg.DestroyWindow(); }
    CTestDlg m_dlg;
};

TEST_F(Framework, TemplateUnitsBecomePixelsThroughTheFontsBaseUnits) {
    SIZE units = m_dlg.BaseUnits();
    ASSERT_GT(units.cx, 0);
    ASSERT_GT(units.cy, 0);
    // Rounds to the nearest pixel by adding half the divisor before the integer division. With a
    // base of 6, a width of 25 units gives (25 * 6 + 2) / 4 = 38, where plain division would give
    // 37. Horizontal values divide by 4 and vertical ones by 8.
    auto px = [&](int du, int base, int div) { return (du * base + div / 2) / div; };
    struct Row {
        UINT id;
        int x, y, cx, cy;
    } rows[] = {{kCheck, 0, 0, 25, 10},   {kIndicator, 0, 10, 16, 10}, {kEdit, 0, 31, 122, 12},
                {kLeftCheck, 110, 0, 23, 10}, {kPush, 122, 31, 13, 14},  {kList, 0, 52, 137, 63},
                {kCounter, 0, 22, 14, 8}};
    for (const Row& row : rows) {
        RECT r = t::ChildRect(m_dlg.GetDlgItemHwnd(row.id));
        EXPECT_EQ(r.left, px(row.x, units.cx, 4)) << row.id;
        // The 24 pixels are added after scaling and to the top only; left, width and height carry
        // no offset.
        EXPECT_EQ(r.top, px(row.y, units.cy, 8) + 24) << row.id << ": below the command bar band";
        EXPECT_EQ(r.right - r.left, px(row.cx, units.cx, 4)) << row.id;
        EXPECT_EQ(r.bottom - r.top, px(row.cy, units.cy, 8)) << row.id;
    }
    CRect client;
    m_dlg.GetClientRect(&client);
    EXPECT_EQ(client.Width(), px(137, units.cx, 4));
    // The client area grows by the band, so the template's full 149 units remain for the controls.
    EXPECT_EQ(client.Height(), px(149, units.cy, 8) + 24);
    // MapDialogRect has to use the same rounding as the layout, or a rectangle mapped by a program
    // would miss the controls by a pixel.
    RECT du{0, 0, 137, 149};
    m_dlg.MapDialogRect(&du);
    EXPECT_EQ(du.right, client.Width());
}

// Checks that the class name together with the style bits picks the kind of control: four of the
// rows are BUTTON, yet they come out as a checkbox, a push-like box or a pushbutton.
TEST_F(Framework, ClassesAndStylesMakeTheRightControls) {
    struct Row {
        UINT id;
        const char* kind;
        bool enabled;
        bool tabStop;
    } rows[] = {{kCheck, "checkbox", true, true},   {kIndicator, "pushlike", false, true},
                {kEdit, "edit", true, true},        {kLeftCheck, "checkbox", true, true},
                {kPush, "pushbutton", true, true},  {kList, "listbox", true, true},
                {kCounter, "static", true, false}};
    for (const Row& row : rows) {
        CWnd* item = m_dlg.GetDlgItem(static_cast<int>(row.id));
        ASSERT_NE(item, nullptr) << row.id;
        EXPECT_EQ(t::KindOf(item->GetSafeHwnd()), row.kind) << row.id;
        EXPECT_EQ(item->IsWindowEnabled() != FALSE, row.enabled) << row.id;
        EXPECT_EQ(item->GetDlgCtrlID(), static_cast<int>(row.id));
        // Compares object addresses, so the parent has to come back as the test's own dialog
        // object and not as another wrapper around the same window.
        EXPECT_EQ(item->GetParent(), &m_dlg) << row.id;
    }
    EXPECT_TRUE(t::HasFocus(m_dlg.m_chkDtr.GetSafeHwnd())) << "the first tab stop takes the focus";
    // An id that no template row uses gives null.
    EXPECT_EQ(m_dlg.GetDlgItem(4711), nullptr);
}

TEST_F(Framework, DataExchangeBindsBeforeOnInitDialogGoesOn) {
    // One entry shows that OnInitDialog ran exactly once during Create.
    ASSERT_EQ(m_dlg.m_calls.size(), 1u);
    EXPECT_EQ(m_dlg.m_calls[0], "init, bound");
    EXPECT_EQ(m_dlg.m_chkDtr.GetSafeHwnd(), m_dlg.GetDlgItemHwnd(kCheck));
    EXPECT_EQ(m_dlg.GetDlgItem(kCheck), &m_dlg.m_chkDtr) << "the bound wrapper is the control's object";
}

TEST_F(Framework, ButtonStateMessages) {
    // Programmatic changes run no handler; BM_GETSTATE reports pushed as BST_PUSHED.
    CButton& box = m_dlg.m_chkDtr;
    CButton& ind = m_dlg.m_indDsr;
    // The steps build on each other: each expected pair is the state after that step and all the
    // steps before it. Box and indicator change in turn, so a change leaking from one into the
    // other shows up.
    struct Step {
        const char* what;
        std::function<void()> act;
        int boxCheck;
        UINT indState;
    } steps[] = {
        {"start", [] {}, BST_UNCHECKED, 0},
        {"tick box", [&] { box.SetCheck(BST_CHECKED); }, BST_CHECKED, 0},
        {"push indicator", [&] { ind.SetState(TRUE); }, BST_CHECKED, BST_PUSHED},
        {"untick box", [&] { box.SetCheck(BST_UNCHECKED); }, BST_UNCHECKED, BST_PUSHED},
        {"release indicator", [&] { ind.SetState(FALSE); }, BST_UNCHECKED, 0},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(box.GetCheck(), s.boxCheck) << s.what;
        EXPECT_EQ(ind.GetState(), s.indState) << s.what;
        // Pushed and checked are separate states: SetState(TRUE) sets BST_PUSHED in GetState but
        // leaves GetCheck unchecked.
        EXPECT_EQ(ind.GetCheck(), BST_UNCHECKED) << s.what;
    }
    EXPECT_EQ(m_dlg.m_calls.size(), 1u) << "a check set by the program runs no handler";
}

// Two taps take the box to 1 and back to 0, one tap on the pushbutton logs "xmit", and the tap on
// the disabled indicator adds nothing. That leaves four entries with the one from OnInitDialog.
TEST_F(Framework, ATapTogglesAnAutoCheckBoxBeforeItsHandlerRuns) {
    t::Click(m_dlg.m_chkDtr.GetSafeHwnd());
    t::Click(m_dlg.m_chkDtr.GetSafeHwnd());
    t::Click(m_dlg.GetDlgItemHwnd(kPush));
    t::Click(m_dlg.m_indDsr.GetSafeHwnd());  // disabled: takes no taps
    std::vector<std::string> expected = {"init, bound", "dtr 1", "dtr 0", "xmit"};
    EXPECT_EQ(m_dlg.m_calls, expected);
}

// A window is repainted at most once a frame however often it changes, the last change is
// always painted, and UpdateWindow still paints before it returns.
TEST_F(Framework, RepaintsComeOneAFrameAndTheLastChangeIsAlwaysPainted) {
    CReflectingButton cell;
    ASSERT_TRUE(cell.Create(L"", 0x5000000B, CRect(10, 200, 16, 206), &m_dlg, 1300));
    // The first paint has to be over before counting starts, or it would be charged to the 300
    // changes below.
    ASSERT_TRUE(t::RunEventsUntil([&] { return cell.m_nDrawn >= 1; }, kBoundMs)) << "the cell's first paint";

    int drawn = cell.m_nDrawn;
    auto start = std::chrono::steady_clock::now();
    // Handling pending events after every change gives the framework 300 chances to paint. Without
    // that call the paints could merge simply because no event was processed.
    for (int i = 1; i <= 300; ++i) {
        cell.m_nVersion = i;
        cell.Invalidate();
        t::RunPendingEvents();
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The bound follows the time really taken, so a slow machine does not fail the test. The cast
    // drops the fraction and the 2 allows for partly covered frames at the ends: at 16 ms a frame,
    // 100 ms gives 6 + 2 = 8 paints.
    int frames = static_cast<int>(ms / wl::ui::DisplayFrameMs()) + 2;
    EXPECT_LE(cell.m_nDrawn - drawn, frames) << "300 changes in " << ms << " ms";
    // The loop may end while the last change is still waiting for its frame, so the test lets
    // events run until version 300 has been drawn.
    ASSERT_TRUE(t::RunEventsUntil([&] { return cell.m_nDrawnVersion == 300; }, kBoundMs))
        << "the last change was held and never painted";

    // This change comes right after a paint, when pacing would hold it back. UpdateWindow has to
    // paint it regardless, since no events run before the check.
    cell.m_nVersion = 301;
    cell.Invalidate();
    cell.UpdateWindow();
    EXPECT_EQ(cell.m_nDrawnVersion, 301) << "UpdateWindow paints before it returns, within a frame too";
    cell.DestroyWindow();
}

// New rows are paced with the rest: the first paint of the list after a row comes shows
// it (nothing paints the list without the rows that came before), a row that lengthens
// faster than once a frame makes at most one paint a frame and its last change is
// painted, and nothing is painted while nothing changes.
TEST_F(Framework, NewRowsArePaintedInTheFirstPaintAfterThemAndNothingPaintsWhileNothingChanges) {
    CListBox& list = m_dlg.m_lstOutput;
    HWND hwnd = list.GetSafeHwnd();
    int paints = 0;
    int shownEnd = -1;  // one past the last row the last paint showed
    // The watcher reports the first visible row and how many rows are shown. The minimum with
    // GetCount keeps shownEnd from passing the last row when the list is not full.
    t::WatchListPaints(hwnd, [&](int first, int shown) {
        ++paints;
        shownEnd = std::min(list.GetCount(), first + shown);
    });
    t::FlushPaints(hwnd);
    ASSERT_TRUE(t::RunEventsUntil([&] { return paints >= 1; }, kBoundMs)) << "the list's first paint";
    // Past a frame of quiet, so that the first row below comes to a window painted long ago.
    t::RunEventsUntil([] { return false; }, static_cast<int>(2 * wl::ui::DisplayFrameMs()));

    for (int i = 0; i < 4; ++i) {
        // The count before the add is also the index of the new row, so the row was shown only if
        // shownEnd is greater. For the first row, count is 0 and shownEnd has to be at least 1.
        int count = list.GetCount();
        list.AddString(L"row " + std::to_wstring(i));
        // Taken after the row is added, so the wait below is met only by a paint that follows the
        // add.
        int seen = paints;
        ASSERT_TRUE(t::RunEventsUntil([&] { return paints > seen; }, kBoundMs)) << "row " << i << " never painted";
        EXPECT_GT(shownEnd, count) << "the first paint after row " << i << " came did not show it";
    }
    int before = paints;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) {
        list.AppendToString(list.GetCount() - 1, L"x");
        t::RunPendingEvents();
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Saved before waiting, for two uses: the wait needs a paint beyond it, and the frame bound
    // counts only the paints made inside the loop.
    int atEnd = paints;
    ASSERT_TRUE(t::RunEventsUntil([&] { return paints > atEnd; }, kBoundMs)) << "the last change was never painted";
    // The same bound as for the cell: whole frames elapsed plus two.
    int frames = static_cast<int>(ms / wl::ui::DisplayFrameMs()) + 2;
    EXPECT_LE(atEnd - before, frames) << "300 changes of the last row in " << ms << " ms";

    // The scroll ranges follow the rows within 100 ms (and may repaint the list once).
    t::RunEventsUntil([] { return false; }, 150);
    // Counting starts after the wait above, so the one repaint that the scroll ranges may cause is
    // not taken for a needless paint.
    int settled = paints;
    t::RunEventsUntil([] { return false; }, static_cast<int>(6 * wl::ui::DisplayFrameMs()));
    EXPECT_EQ(paints, settled) << "painted while nothing changed";
    // Takes the watcher off, because its lambda refers to paints, shownEnd and list, which end
    // with this test.
    t::WatchListPaints(hwnd, {});
}

TEST_F(Framework, MessageMapRowsAndTheirArguments) {
    // The two arguments arrive as 3 and 4 in the log, and the handler's 7 comes back as the
    // result.
    EXPECT_EQ(m_dlg.SendMessage(WM_USER + 1, 3, 4), 7);
    // A high word of 0 and a zero lParam give the form of a menu command, so these rows are chosen
    // by id alone.
    m_dlg.SendMessage(WM_COMMAND, MAKEWPARAM(1201, 0), 0);
    m_dlg.SendMessage(WM_COMMAND, MAKEWPARAM(1249, 0), 0);
    m_dlg.SendMessage(WM_COMMAND, MAKEWPARAM(1250, 0), 0);  // outside the range: nothing
    m_dlg.SendMessage(WM_COMMAND, MAKEWPARAM(1200, 0), 0);
    std::vector<std::string> expected = {"init, bound", "user 3 4", "item 1201", "item 1249"};
    EXPECT_EQ(m_dlg.m_calls, expected);
}

// With ids 1 and 2, a click passed on as an ordinary command would run the dialog's OK or cancel.
// The test therefore checks both sides: the cell counted the click, and the dialog still has its
// window.
TEST_F(Framework, AChildsClickedNotificationIsReflectedAndNeverActsAsADialogCommand) {
    // Ids 1 and 2 are the dialog's OK and cancel: a reflected notification must not end it.
    for (UINT id : {1u, 2u}) {
        CReflectingButton cell;
        ASSERT_TRUE(cell.Create(L"", 0x5000000B, CRect(10, 200, 16, 206), &m_dlg, id));
        t::Click(cell.GetSafeHwnd());
        EXPECT_EQ(cell.m_nClicked, 1) << id;
        EXPECT_NE(m_dlg.GetSafeHwnd(), nullptr) << "cell " << id << " ended the dialog";
        // Forces the pending paint now, so that the count below does not depend on when the next
        // frame comes.
        t::FlushPaints(cell.GetSafeHwnd());
        EXPECT_GE(cell.m_nDrawn, 1) << "the draw request came back to the cell";
        // Removes the cell's window before the next pass puts another at the same place and before
        // the wrapper goes out of scope.
        cell.DestroyWindow();
    }
}

TEST_F(Framework, ListRowsKeepTheirTextAndShowControlCharactersOnOneRow) {
    CListBox& list = m_dlg.m_lstOutput;
    // The order matters, since the steps share one list. After the two adds and the insert it
    // holds three rows, so index 9 is refused. Deleting row 0 returns the 2 rows left, index 5 is
    // then refused, and the count is still 2.
    struct Step {
        const char* what;
        std::function<int()> act;
        int result;
    } steps[] = {
        {"add", [&] { return list.AddString(L"xAT"); }, 0},
        {"add with line ends", [&] { return list.AddString(L"\r\nOK\x02"); }, 1},
        {"insert at 1", [&] { return list.InsertString(1, L"mid"); }, 1},
        {"insert past the end", [&] { return list.InsertString(9, L"no"); }, static_cast<int>(LB_ERR)},
        {"delete 0", [&] { return list.DeleteString(0); }, 2},
        {"delete missing", [&] { return list.DeleteString(5); }, static_cast<int>(LB_ERR)},
        {"count", [&] { return list.GetCount(); }, 2},
    };
    for (const Step& s : steps) EXPECT_EQ(s.act(), s.result) << s.what;
    CString row;
    // The stored text keeps its control characters: CR, LF, O, K and character 2 make a length of
    // 5.
    EXPECT_EQ(list.GetText(1, row), 5);
    EXPECT_EQ(row, CString(L"\r\nOK\x02"));
    EXPECT_EQ(list.GetText(7, row), static_cast<int>(LB_ERR));
    std::wstring shown = t::ShownText(list.GetSafeHwnd());
    // Only the display changes. A control character is shown as the symbol at U+2400 plus its
    // code, so CR (0x0D) becomes U+240D and character 2 becomes U+2402. The plain newline here
    // separates the rows.
    EXPECT_EQ(shown, std::wstring(L"mid\n\u240D\u240AOK\u2402"));
}

TEST_F(Framework, EditTextHasCarriageReturnLineFeedBetweenLines) {
    struct Row {
        const wchar_t* set;
        const wchar_t* get;
    } rows[] = {{L"", L""}, {L"AT", L"AT"}, {L"AT\r\nI", L"AT\r\nI"}, {L"a\r\n\r\nb", L"a\r\n\r\nb"}};
    // A line end counts as two characters in both the text and its length: "a", two CR LF pairs
    // and "b" make 6. The empty line between the pairs has to survive the round trip.
    for (const Row& row : rows) {
        m_dlg.m_edtInput.SetWindowText(row.set);
        CString text;
        m_dlg.m_edtInput.GetWindowText(text);
        EXPECT_EQ(text, CString(row.get)) << "set " << text.GetLength();
        EXPECT_EQ(m_dlg.m_edtInput.GetWindowTextLength(), text.GetLength());
    }
}

TEST_F(Framework, LabelsFitTheirControls) {
    // The edit and the list are left out because their template rows carry no label.
    for (UINT id : {kCheck, kIndicator, kLeftCheck, kPush, kCounter})
        EXPECT_TRUE(t::TextFits(m_dlg.GetDlgItemHwnd(id))) << id;
}

class ModalRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { t::StartOffscreen(); }
    // Clears the hook after every test, as its lambda may refer to the test's locals, and a later
    // modal dialog would otherwise still call it.
    void TearDown() override { t::OnModalDialogShown({}); }
};

TEST_F(ModalRun, TheCloseBoxSendsWmCloseWhoseDefaultCancels) {
    CTestDlg dlg;
    HWND seen = nullptr;
    // DoModal does not return until the dialog ends, so whatever acts on the dialog has to be
    // installed beforehand as this hook.
    t::OnModalDialogShown([&](CDialog* d) {
        seen = d->GetSafeHwnd();
        t::ClickCloseBox(seen);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_NE(seen, nullptr);
    // The handle saved inside the hook is what allows this check, since the dialog object has
    // already let go of its own.
    EXPECT_FALSE(IsWindow(seen));
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    EXPECT_EQ(dlg.m_chkDtr.GetSafeHwnd(), nullptr) << "the wrappers lose their controls with the window";
    std::vector<std::string> expected = {"init, bound", "close"};
    EXPECT_EQ(dlg.m_calls, expected);
}

TEST_F(ModalRun, TheCaptionOkButtonEndsTheDialogThroughOnOk) {
    CTestDlg dlg;
    t::OnModalDialogShown([](CDialog* d) { t::ClickCaptionOk(d->GetSafeHwnd()); });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // There is no "close" entry: the OK button does not pass through WM_CLOSE, so OnClose never
    // runs.
    std::vector<std::string> expected = {"init, bound"};
    EXPECT_EQ(dlg.m_calls, expected);
}

TEST_F(ModalRun, TimerMessagesArriveUntilKilledAndEndWithTheWindow) {
    CTestDlg dlg;
    dlg.m_bStartTimer = true;
    t::OnModalDialogShown([&](CDialog* d) {
        // Handles events inside the hook until the log holds the init entry and three ticks. The
        // limit is in milliseconds and only bounds a failing run.
        bool got = t::RunEventsUntil([&] { return dlg.m_calls.size() >= 4; }, 10000);
        EXPECT_TRUE(got) << "the timer did not fire three times in 10 s";
        // Any value can end the dialog; 5 differs from IDOK and IDCANCEL, so it shows that DoModal
        // hands back exactly what EndDialog was given.
        d->EndDialog(5);
    });
    EXPECT_EQ(dlg.DoModal(), 5);
    std::vector<std::string> expected = {"init, bound", "timer 1", "timer 1", "timer 1"};
    EXPECT_EQ(dlg.m_calls, expected);
}

}  // namespace

namespace {

TEST_F(Framework, TheCommandBarTakesTheBandAndKeepsItsButtonsMenus) {
    CCommandBar bar;
    // The bar is a child of the dialog and lies in the 24 pixels that the template reserves above
    // its controls.
    ASSERT_TRUE(bar.Create(&m_dlg, 0x50002800, 0xE800));
    RECT r = t::ChildRect(bar.GetSafeHwnd());
    EXPECT_EQ(r.top, 0);
    EXPECT_LE(r.bottom, 24) << "the bar stays inside its band";
    EXPECT_LT(r.right, 240) << "the caption's OK button keeps its place";

    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    const wchar_t* items[] = {L"2400", L"9600", L"38400", L"115200"};
    // The items take the ids 1301 to 1304, so 1304 is the last one and 1305 is the first that the
    // menu does not know.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(menu.AppendMenu(MF_STRING, 1301 + i, items[i]));
    // The button carries its menu as a handle in the data field and its label as a string pointer.
    // The menu still belongs to the local CMenu, which is declared after the bar.
    TBBUTTON button{I_IMAGENONE, 1300, TBSTATE_ENABLED, 0x98, {0, 0},
                    reinterpret_cast<UINT_PTR>(menu.GetSafeHmenu()), reinterpret_cast<std::intptr_t>(L"speed")};
    EXPECT_EQ(bar.SendMessage(TB_BUTTONCOUNT), 0);
    // Inserted by raw message here, where another test uses InsertButton. The wParam is the
    // position and the lParam points to the button.
    EXPECT_TRUE(bar.SendMessage(TB_INSERTBUTTON, 0, reinterpret_cast<LPARAM>(&button)));
    EXPECT_EQ(bar.GetButtonCount(), 1);

    UINT id = 0, style = 0;
    int image = 0;
    bar.GetButtonInfo(0, id, style, image);
    EXPECT_EQ(id, 1300u);
    EXPECT_EQ(style, 0x98u);
    EXPECT_EQ(image, I_IMAGENONE);

    TBBUTTONINFOW info{};
    info.cbSize = 32;
    // Only the data field is asked for, and that is where the menu handle was stored at insertion.
    info.dwMask = TBIF_LPARAM;
    // The button is looked up by its command id, not its position. The result is its index, 0 for
    // the only button, and the unknown id 1400 gives -1.
    EXPECT_EQ(bar.SendMessage(TB_GETBUTTONINFOW, 1300, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.lParam, reinterpret_cast<UINT_PTR>(menu.GetSafeHmenu()));
    EXPECT_EQ(bar.SendMessage(TB_GETBUTTONINFOW, 1400, reinterpret_cast<LPARAM>(&info)), -1);

    wchar_t text[256];
    // The handle read back from the button has to work as a menu. The result is the length of the
    // item's text, 6 for "115200", and a missing id gives 0.
    EXPECT_EQ(GetMenuStringW(reinterpret_cast<HMENU>(info.lParam), 1304, text, 256, MF_BYCOMMAND), 6);
    EXPECT_EQ(std::wstring(text), L"115200");
    EXPECT_EQ(GetMenuStringW(reinterpret_cast<HMENU>(info.lParam), 1305, text, 256, MF_BYCOMMAND), 0);
    EXPECT_TRUE(m_dlg.DrawMenuBar());
}

}  // namespace

namespace {

TEST_F(Framework, ListRowsKeepEveryCharacterAndAReplacedLastRowReadsBackWhole) {
    CListBox& list = m_dlg.m_lstOutput;
    // The length is given because a string built from the bare literal would stop at the zero
    // character. The seven are A, zero, B, CR, LF, 0x7F and 0xFF.
    const std::wstring withZero(L"A\0B\r\n\x7f\xff", 7);
    struct Row {
        const char* what;
        CString text;
        std::wstring shown;
    } rows[] = {
        {"zero character and what follows it", CString(withZero), L"A\u2400B\u240D\u240A\u2421\u00FF"},
        {"opens with CR LF", CString(L"\r\nOK"), L"\u240D\u240AOK"},
        {"opens with a lone CR", CString(L"\rOK"), L"\u240DOK"},
        {"beyond eight bits", CString(L"\u20AC\U0001F4E1"), L"\u20AC\U0001F4E1"},
        {"empty", CString(), L""},
    };
    std::wstring shown;
    for (const Row& row : rows) {
        int index = list.AddString(row.text);
        CString back;
        // GetText returns the full length, so a row cut at its zero character would give 1 here
        // instead of 7.
        EXPECT_EQ(list.GetText(index, back), row.text.GetLength()) << row.what;
        EXPECT_EQ(back, row.text) << row.what;
        // The index test matters when the rows so far are empty: every row after the first needs
        // its separator, even if nothing has been shown yet.
        if (!shown.empty() || index > 0) shown += L'\n';
        shown += row.shown;
    }
    EXPECT_EQ(t::ShownText(list.GetSafeHwnd()), shown);
    // The terminated form ends at the zero character, as on the board.
    EXPECT_EQ(list.AddString(withZero.c_str()), 5);
    // The pointer overload sees only what comes before the zero character, so row 5 is just "A".
    // The loop below grows this row.
    EXPECT_EQ(list.GetTextLen(5), 1);

    // Replacing the last row, as the output list's append does, again and again.
    CString last(L"x");
    for (int i = 0; i < 300; ++i) {
        int n = list.GetCount() - 1;
        CString joined;
        list.GetText(n, joined);
        joined += CString(i % 2 ? L"\u20AC" : L"a");
        // Once the last row is deleted, n equals the count, so the insert at n puts the longer
        // text back at the end.
        list.DeleteString(static_cast<UINT>(n));
        list.InsertString(n, joined);
    }
    CString final;
    list.GetText(list.GetCount() - 1, final);
    // Row 5 began as one character and gained one in each of 300 passes, which makes 301. The last
    // pass has i = 299, an odd number, so the final character is U+20AC.
    EXPECT_EQ(final.GetLength(), 301);
    EXPECT_EQ(final[0], L'A');
    EXPECT_EQ(final[300], L'\u20AC');
    list.ResetContent();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(t::ShownText(list.GetSafeHwnd()), L"");
}

// A sorted list puts each new row after the last row that does not sort after it; an
// insert at an index is taken where it is asked for.
TEST(FrameworkSortedList, ANewRowGoesAfterTheLastThatDoesNotSortAfterIt) {
    t::StartOffscreen();
    const DLGITEMTEMPLATE_ROW rows[] = {{L"LISTBOX", kList, nullptr, 0, 0, 137, 63, 0x50B10103, 0}};
    const DLGTEMPLATE_TABLE sorted = {902, 0, 0, 137, 70, L"sorted", L"System", 8, 0x90C800C0, 0x80040000, rows, 1, 24};
    CDialog dlg(sorted, nullptr);
    ASSERT_TRUE(dlg.Create());
    CListBox list;
    // A plain CDialog has no data exchange for this list, so the wrapper is attached by hand and
    // detached again before the window is destroyed.
    ASSERT_TRUE(list.SubclassWindow(dlg.GetDlgItemHwnd(kList)));
    struct SStep {
        const wchar_t* row;
        int index;  // where it went
    } steps[] = {{L"b", 0}, {L"a", 0}, {L"c", 2}, {L"b", 2}, {L"", 0}, {L"d", 5}, {L"bb", 4}};
    // After b, a and c the list is a, b, c. The second "b" goes behind the first, at 2, the empty
    // row goes to 0 and "d" to the end, at 5. "bb" then lands at 4, behind both "b" rows and
    // before "c".
    for (const SStep& step : steps) EXPECT_EQ(list.AddString(step.row), step.index) << wl::ToUtf8(step.row);
    EXPECT_EQ(list.InsertString(1, L"zz"), 1) << "an insert is not sorted";
    const wchar_t* expected[] = {L"", L"zz", L"a", L"b", L"b", L"bb", L"c", L"d"};
    ASSERT_EQ(list.GetCount(), 8);
    for (int i = 0; i < 8; ++i) {
        CString text;
        list.GetText(i, text);
        EXPECT_EQ(text, CString(expected[i])) << i;
    }
    list.UnsubclassWindow();
    dlg.DestroyWindow();
}

TEST_F(Framework, AnIndicatorThatIsOnIsLitAndOneThatIsOffIsGrey) {
    CButton& ind = m_dlg.m_indDsr;
    struct Step {
        BOOL push;
        bool lit;
    } steps[] = {{FALSE, false}, {TRUE, true}, {FALSE, false}};
    // The steps go off, on and off again, so the last one shows that the lamp returns to grey and
    // does not just start that way.
    for (const Step& s : steps) {
        ind.SetState(s.push);
        // Inside the rim, clear of the centred label.
        COLORREF c = t::PixelAt(ind.GetSafeHwnd(), 2, 2);
        int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
        if (s.lit) {
            EXPECT_GT(g, 150) << "a lit lamp is green";
            EXPECT_GT(g - r, 80);
            EXPECT_GT(g - b, 80);
        } else {
            // Grey means the three channels nearly agree, whatever the brightness: 128, 130, 126
            // gives 2 + 4 = 6 and passes, while a tinted colour exceeds 15.
            EXPECT_LT(std::abs(r - g) + std::abs(g - b), 16) << "an unlit lamp is grey";
        }
        EXPECT_EQ(ind.GetState(), s.push ? static_cast<UINT>(BST_PUSHED) : 0u);
        EXPECT_FALSE(ind.IsWindowEnabled()) << "it still takes no taps";
    }
}

TEST_F(Framework, ACommandBarButtonsMenuDropsDownUnderItAndSendsTheChosenId) {
    CCommandBar bar;
    ASSERT_TRUE(bar.Create(&m_dlg, 0x50002800, 0xE800));
    CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    // These ids lie inside the dialog's 1201 to 1249 range, so a chosen item appears in m_calls
    // through OnItem. Picking index 1 sends 1202.
    for (int i = 0; i < 3; ++i) menu.AppendMenu(MF_STRING, 1201 + i, (L"COM" + std::to_wstring(i + 1) + L":").c_str());
    TBBUTTON withMenu{I_IMAGENONE, 1200, TBSTATE_ENABLED, 0x98, {0, 0},
                      reinterpret_cast<UINT_PTR>(menu.GetSafeHmenu()), reinterpret_cast<std::intptr_t>(L"port")};
    // A state of 0 leaves out TBSTATE_ENABLED, and the data field holds no menu.
    TBBUTTON disabled{I_IMAGENONE, 1300, 0, 0x98, {0, 0}, 0, reinterpret_cast<std::intptr_t>(L"speed")};
    ASSERT_TRUE(bar.InsertButton(0, withMenu));
    ASSERT_TRUE(bar.InsertButton(1, disabled));

    struct Row {
        const char* what;
        int button;
        int pick;
        bool shows;
        std::vector<std::string> calls;
    } rows[] = {
        {"dismissed", 0, -1, true, {}},
        {"second item", 0, 1, true, {"item 1202"}},
        {"a button without a menu is disabled", 1, 0, false, {}},
    };
    for (const Row& row : rows) {
        // Drops the init entry and the previous row's calls, so that each row is compared with its
        // own effect alone.
        m_dlg.m_calls.clear();
        t::ShownMenu seen{};
        // The callback receives the open menu and returns the index of the item to choose; -1
        // dismisses the menu, and then no command may be logged. The result tells whether a menu
        // appeared at all.
        bool shown = t::TapBarButton(bar.GetSafeHwnd(), row.button, [&](const t::ShownMenu& m) {
            seen = m;
            return row.pick;
        });
        EXPECT_EQ(shown, row.shows) << row.what;
        EXPECT_EQ(m_dlg.m_calls, row.calls) << row.what;
        if (!row.shows) {
            EXPECT_FALSE(t::IsBarButtonEnabled(bar.GetSafeHwnd(), row.button)) << row.what;
            // No menu opened, so seen still holds its zero values and the position checks below
            // would mean nothing.
            continue;
        }
        EXPECT_EQ(seen.popup.left, seen.button.left) << row.what << ": the menu hangs from the button's left edge";
        EXPECT_EQ(seen.popup.top, seen.button.bottom) << row.what << ": right under the button";
        EXPECT_EQ(seen.items, (std::vector<std::wstring>{L"COM1:", L"COM2:", L"COM3:"})) << row.what;
    }
}

}  // namespace

namespace {

// Whatever the fonts at hand, control characters stay on their row and each reads apart
// from the others: a row opening with CR LF does not look like one opening with a lone CR.
TEST_F(Framework, ControlCharactersLookApartOnTheirRow) {
    CListBox& list = m_dlg.m_lstOutput;
    const std::wstring zero(L"\0OK", 3);
    const wchar_t* rows[] = {L"\r\nOK", L"\rOK", L"\r\nOK", L"\nOK", L"OK", L"\x01OK"};
    // The first row goes in as a CString and its twin, row 2, as a pointer, so the equality below
    // also covers both ways of adding.
    list.AddString(CString(rows[0]));
    for (int i = 1; i < 6; ++i) list.AddString(rows[i]);
    // Added apart from the others because its text starts with a zero character: through a pointer
    // it would be an empty row.
    list.AddString(CString(zero));
    std::vector<std::vector<COLORREF>> seen;
    for (int i = 0; i < 7; ++i) {
        // Compares drawn pixels, not text, so two control characters that a font draws with the
        // same glyph would be caught.
        seen.push_back(t::ListRowPixels(list.GetSafeHwnd(), i));
        ASSERT_FALSE(seen.back().empty()) << "row " << i << " is not on screen";
    }
    EXPECT_EQ(seen[0], seen[2]) << "the same text draws the same";
    for (int a = 0; a < 7; ++a)
        for (int b = a + 1; b < 7; ++b) {
            // Rows 0 and 2 hold the same text and are the only pair allowed to match. The other 20
            // of the 21 pairs have to differ.
            if (a == 0 && b == 2) continue;
            EXPECT_NE(seen[a], seen[b]) << "rows " << a << " and " << b << " look alike";
        }
}

}  // namespace

namespace {

// What each call gives once its window is gone, as the framework's header promises.
TEST(FrameworkErrorContract, CallsOnAWindowThatIsGoneChangeNothingAndGiveTheEmptyAnswer) {
    t::StartOffscreen();
    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The wrappers are members of dlg, so these references stay valid after the window is
    // destroyed; only the controls behind them are gone.
    CButton& box = dlg.m_chkDtr;
    CListBox& list = dlg.m_lstOutput;
    ASSERT_TRUE(dlg.DestroyWindow());
    // The rows run in order, and that matters: the "last error" row reads what the PostMessage row
    // just before it left behind. The text and rectangle rows start from non-empty values, so they
    // pass only if the call really clears its output.
    struct Row {
        const char* call;
        std::function<long long()> run;
        long long expected;
    } rows[] = {
        {"SendMessage", [&] { return static_cast<long long>(box.SendMessage(BM_GETCHECK)); }, 0},
        {"GetCheck", [&] { return static_cast<long long>(box.GetCheck()); }, BST_UNCHECKED},
        {"GetCount", [&] { return static_cast<long long>(list.GetCount()); }, 0},
        {"GetText", [&] { CString s; return static_cast<long long>(list.GetText(0, s)); }, LB_ERR},
        {"PostMessage", [&] { return static_cast<long long>(box.PostMessage(WM_USER)); }, FALSE},
        {"last error after PostMessage", [&] { return static_cast<long long>(GetLastError()); }, ERROR_INVALID_HANDLE},
        {"EnableWindow", [&] { return static_cast<long long>(box.EnableWindow(FALSE)); }, FALSE},
        {"IsWindowVisible", [&] { return static_cast<long long>(box.IsWindowVisible()); }, FALSE},
        {"SetTimer", [&] { return static_cast<long long>(dlg.SetTimer(1, 10, nullptr)); }, 0},
        {"GetParent is null", [&] { return static_cast<long long>(box.GetParent() == nullptr); }, 1},
        {"GetDlgItem is null", [&] { return static_cast<long long>(dlg.GetDlgItem(kCheck) == nullptr); }, 1},
        {"GetWindowTextLength", [&] { return static_cast<long long>(box.GetWindowTextLength()); }, 0},
        {"text reads empty", [&] { CString s(L"x"); box.GetWindowText(s); return static_cast<long long>(s.GetLength()); }, 0},
        {"rectangle reads zero", [&] { RECT r{1, 2, 3, 4}; box.GetWindowRect(&r); return static_cast<long long>(r.left | r.top | r.right | r.bottom); }, 0},
        {"DestroyWindow again", [&] { return static_cast<long long>(dlg.DestroyWindow()); }, FALSE},
    };
    for (const Row& row : rows) EXPECT_EQ(row.run(), row.expected) << row.call;

    CButton orphan;
    // Clears the error left by the calls above, which may already be ERROR_INVALID_HANDLE and
    // would make the next check pass by itself.
    SetLastError(0);
    EXPECT_FALSE(orphan.Create(L"DTR", 0x50010003, RECT{0, 0, 10, 10}, &dlg, 77)) << "a parent without a window";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A null parent gets a different error from a parent that has lost its window. As the codes
    // differ, this check needs no reset in between.
    EXPECT_FALSE(orphan.Create(L"DTR", 0x50010003, RECT{0, 0, 10, 10}, nullptr, 77)) << "no parent object";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

namespace {

// A room beside the dialog adds an action; the dialog's status line shows it as a button,
// its list's context menu as an item, and its window answers the shortcut: each runs the
// same callback, once.
TEST(DialogActions, AnActionRunsFromItsButtonItsMenuItemAndItsShortcut) {
    t::StartOffscreen();
    int runs = 0;
    // Registered before the dialog and its status line exist, so both find it when they are built.
    // The callback refers to the local runs, so it must be unregistered before the test ends.
    ASSERT_TRUE(wl::ui::RegisterDialogAction({L"capture", L"Ctrl+Shift+C", [&] { ++runs; }}));
    // Each entry breaks one rule and is otherwise acceptable, so a refusal points to that rule.
    // The lower-case shortcut shows that shortcuts are compared without regard to case.
    struct Refused {
        const char* why;
        wl::ui::DialogAction action;
    } refused[] = {
        {"an empty name", {L"", L"", [] {}}},
        {"no callback", {L"other", L"", {}}},
        {"a name taken", {L"capture", L"", [] {}}},
        {"a shortcut taken", {L"other", L"ctrl+shift+c", [] {}}},
        {"two key combinations", {L"other", L"Ctrl+K, Ctrl+L", [] {}}},
    };
    for (const Refused& r : refused) EXPECT_FALSE(wl::ui::RegisterDialogAction(r.action)) << r.why;

    CTestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    CStatusLine status;
    ASSERT_TRUE(status.Create(&dlg, 1090));
    // Exactly one button also shows that none of the refused actions got in.
    EXPECT_EQ(t::StatusLineButtons(status.GetSafeHwnd()), std::vector<std::wstring>{L"capture"});

    EXPECT_TRUE(t::ClickStatusLineButton(status.GetSafeHwnd(), L"capture"));
    EXPECT_EQ(runs, 1) << "the button";
    std::vector<std::wstring> items;
    // The callback gets the items of the open menu and returns the index to choose; 0 runs the
    // only one.
    EXPECT_TRUE(t::OpenContextMenu(dlg.m_lstOutput.GetSafeHwnd(), [&](const std::vector<std::wstring>& shown) {
        items = shown;
        return 0;
    }));
    EXPECT_EQ(items, std::vector<std::wstring>{L"capture"});
    EXPECT_EQ(runs, 2) << "the list's context menu";
    t::PressKeys(dlg.GetSafeHwnd(), L"Ctrl+Shift+C");
    EXPECT_EQ(runs, 3) << "the shortcut";
    // Shift+F10 on the focused list opens the same menu (Qt on X11 makes no context-menu
    // event of it).
    items.clear();
    // The list of items is emptied beforehand, so the check below cannot pass on what the first
    // menu left in it.
    EXPECT_TRUE(t::OpenContextMenuWithKeys(dlg.m_lstOutput.GetSafeHwnd(), L"Shift+F10",
                                           [&](const std::vector<std::wstring>& shown) {
                                               items = shown;
                                               return 0;
                                           }))
        << "Shift+F10 opened no menu";
    EXPECT_EQ(items, std::vector<std::wstring>{L"capture"});
    EXPECT_EQ(runs, 4) << "the menu from Shift+F10";
    dlg.DestroyWindow();
    // The registration outlives the dialog, so it is removed by name here; otherwise later dialogs
    // in the same run would show the action and call into a finished test.
    wl::ui::UnregisterDialogAction(L"capture");
    EXPECT_TRUE(wl::ui::DialogActions().empty());
}

}  // namespace
