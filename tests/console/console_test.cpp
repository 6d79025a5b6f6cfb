// The console's dialog and start-up, run as the program runs them: CDiagApp::InitInstance
// with its modal dialog on the offscreen platform, the board's registers in a recording
// register file and the serial and radio devices replaced by test doubles.
#include "board/board_registers.h"
#include "board/board_switches.h"
#include "console/dialog_template.h"
#include "console_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace consoletest;

TEST_F(Console, StartUpSetsTheBoxesFromTheBoardAndTheLogSinkLast) {
    struct Row {
        DWORD bank2Level, bank2Dir, mem;
        bool gsm, mode, memTicked;
    } rows[] = {
        {0x00000000, 0x00000000, 0x00000000, false, false, false},
        {0x00000040, 0x00000040, 0x00000001, true, true, true},
        {0xFFFFFFBF, 0xFFFFFFBF, 0x80000000, false, false, true},  // only bit 6 counts; any mem word
        {0x00000040, 0x00000000, 0x00000000, true, false, false},
    };
    std::size_t runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mem);
        ++runs;
        Regs().m_values = {{REG_BANK1_LEVEL, 0x1}, {REG_BANK1_DIR, 0x3},
                           {REG_BANK2_LEVEL, row.bank2Level}, {REG_BANK2_DIR, row.bank2Dir}, {REG_MEM, row.mem}};
        Regs().m_accesses.clear();
        m_sinkAtAccess.clear();
        m_log.Clear();
        CDiagDlg* seen = nullptr;
        RunConsole([&](CDiagDlg& dlg) {
            seen = &dlg;
            struct Expect {
                UINT id;
                int check;
            } boxes[] = {{IDC_RIL, BST_CHECKED},    {IDC_DBG, BST_CHECKED},   {IDC_OPEN, BST_UNCHECKED},
                         {IDC_COM, BST_UNCHECKED},  {IDC_DTR, BST_UNCHECKED}, {IDC_RTS, BST_UNCHECKED},
                         {IDC_BRK, BST_UNCHECKED},  {IDC_IR, BST_UNCHECKED},  {IDC_HEX, BST_UNCHECKED},
                         {IDC_BITS, BST_UNCHECKED}, {IDC_GSM, row.gsm ? BST_CHECKED : BST_UNCHECKED},
                         {IDC_MODE, row.mode ? BST_CHECKED : BST_UNCHECKED},
                         {IDC_MEM, row.memTicked ? BST_CHECKED : BST_UNCHECKED}};
            for (const Expect& e : boxes) EXPECT_EQ(Box(dlg, e.id).GetCheck(), e.check) << e.id;
            for (UINT id : {IDC_IND_DSR, IDC_IND_CTS, IDC_IND_BRK, IDC_IND_DCD, IDC_IND_RING, IDC_IND_RLSD,
                            IDC_IND_RCV, IDC_IND_XMT})
                EXPECT_EQ(Box(dlg, id).GetState(), 0u) << id;
            for (UINT id = IDC_CNT_DSR; id <= IDC_CNT_XMT; ++id) {
                CString text;
                dlg.GetDlgItem(static_cast<int>(id))->GetWindowText(text);
                EXPECT_EQ(text, CString(L"0")) << id;
            }
            EXPECT_EQ(g_pDbgDlg.load(), static_cast<IDbgListSink*>(&dlg));
            EXPECT_EQ(List(dlg).GetCount(), 0) << "the panels' creation lines reached the list";
            EXPECT_FALSE(View(dlg).m_bRefreshBits);
            EXPECT_EQ(m_pSerial->m_nOpens.load(), 0);
            EXPECT_EQ(m_pRil->m_nOpens.load(), 0);
            t::ClickCaptionOk(dlg.GetSafeHwnd());
        });
        ASSERT_NE(seen, nullptr);
        // Both panels, direction first, then the three board boxes: every read made while
        // the list sink was still off.
        std::vector<RegisterAccess> expected = {
            ReadOf(REG_BANK1_DIR, 0x3),           ReadOf(REG_BANK1_LEVEL, 0x1),        ReadOf(REG_BANK2_DIR, row.bank2Dir),
            ReadOf(REG_BANK2_LEVEL, row.bank2Level), ReadOf(REG_BANK2_LEVEL, row.bank2Level),
            ReadOf(REG_BANK2_DIR, row.bank2Dir),  ReadOf(REG_MEM, row.mem)};
        EXPECT_EQ(Regs().m_accesses, expected);
        EXPECT_EQ(m_sinkAtAccess, std::vector<IDbgListSink*>(expected.size(), nullptr));
        // Each start appends its 64 creation lines to the file, which is never emptied.
        std::string file = m_log.ReadFile("x.log");
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = file.find("converted (", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, 64u * runs);
        EXPECT_EQ(file.rfind("converted (", 0), 0u) << "the file begins with the first creation line";
        EXPECT_EQ(m_log.Count(L"converted ("), 64u);
        EXPECT_EQ(m_pSerial->m_nOpens.load(), 0) << "no port is opened unasked";
        EXPECT_EQ(m_pRil->m_nOpens.load(), 0) << "ticking Ril at start opens no device";
    }
}

TEST_F(Console, TheTemplateLaysOutEveryControlBelowTheCommandBarBandAndTheCellsUnderTheList) {
    RunConsole([&](CDiagDlg& dlg) {
        SIZE units = dlg.BaseUnits();
        const DLGTEMPLATE_TABLE& tmpl = g_tmplDiagDialog;
        ASSERT_EQ(tmpl.itemCount, 32);
        auto px = [](int du, int base, int div) { return (du * base + div / 2) / div; };
        for (int i = 0; i < tmpl.itemCount; ++i) {
            const DLGITEMTEMPLATE_ROW& row = tmpl.items[i];
            HWND control = dlg.GetDlgItemHwnd(static_cast<int>(row.id));
            ASSERT_NE(control, nullptr) << row.id;
            RECT r = t::ChildRect(control);
            EXPECT_EQ(r.left, px(row.x, units.cx, 4)) << row.id;
            EXPECT_EQ(r.top, px(row.y, units.cy, 8) + kCommandBarBand) << row.id;
            EXPECT_EQ(r.right - r.left, px(row.cx, units.cx, 4)) << row.id;
            EXPECT_EQ(r.bottom - r.top, px(row.cy, units.cy, 8)) << row.id;
            EXPECT_TRUE(t::TextFits(control)) << row.id << " clips its label";
        }
        // A few rows worked out by hand, apart from the table: 8 point at 96 dots per inch
        // gives base units of 7 x 13, so x = x_du * 7 / 4 and y = y_du * 13 / 8 rounded,
        // below the 26-pixel command bar band.
        EXPECT_EQ(units.cx, 7);
        EXPECT_EQ(units.cy, 13);
        struct Figure {
            UINT id;
            RECT rect;  // left, top, right, bottom in the dialog's client area
        } figures[] = {
            {IDC_DTR, {0, 26, 44, 42}},         // 0,0 25x10: 43.75 x 16.25
            {IDC_IND_RLSD, {147, 42, 179, 58}},  // 84,10 18x10: 31.5 rounds up
            {IDC_XMIT, {214, 76, 237, 99}},      // 122,31 13x14: 213.5 and 50.4, 22.75 x 22.75
            {IDC_OUTPUT, {0, 111, 240, 213}},    // 0,52 137x63: 84.5 rounds up, 239.75 x 102.4
            {IDC_OPEN, {191, 237, 237, 253}},    // 109,130 26x10: 190.75 and 211.25, 45.5 x 16.25
        };
        for (const Figure& f : figures) {
            RECT r = t::ChildRect(dlg.GetDlgItemHwnd(static_cast<int>(f.id)));
            EXPECT_EQ(r.left, f.rect.left) << f.id;
            EXPECT_EQ(r.top, f.rect.top) << f.id;
            EXPECT_EQ(r.right, f.rect.right) << f.id;
            EXPECT_EQ(r.bottom, f.rect.bottom) << f.id;
        }
        CRect client;
        dlg.GetClientRect(&client);
        EXPECT_EQ(client.Width(), 240) << "the board's small screen";
        RECT status = t::ChildRect(dlg.StatusLineHwnd());
        EXPECT_EQ(status.top, 268) << "the template's area is the board's screen; the status line is under it";
        EXPECT_EQ(client.Height(), status.bottom);
        RECT list = t::ChildRect(dlg.GetDlgItemHwnd(IDC_OUTPUT));
        for (CBitPanel* panel : {dlg.Panel1(), dlg.Panel2()}) {
            for (int bit = 0; bit < 32; ++bit) {
                RECT cell = t::ChildRect(panel->Cell(bit).GetSafeHwnd());
                EXPECT_GE(cell.left, 0) << bit;
                EXPECT_LE(cell.right, client.right) << bit;
                EXPECT_EQ(cell.top, list.bottom + 2 + (panel == dlg.Panel2() ? 9 : 0)) << bit;
            }
        }
        // The rows stay clear of the bottom boxes.
        RECT ril = t::ChildRect(dlg.GetDlgItemHwnd(IDC_RIL));
        EXPECT_LE(t::ChildRect(dlg.Panel2()->Cell(0).GetSafeHwnd()).bottom, ril.top);
        EXPECT_EQ(t::KindOf(dlg.Panel1()->Cell(0).GetSafeHwnd()), "ownerdraw");
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(Console, TheTimerRefreshesThePanelsOnlyWhileBitsIsTicked) {
    RunConsole([&](CDiagDlg& dlg) {
        struct Step {
            const char* what;
            bool tapBits;
            std::size_t reads;
        } steps[] = {{"bits unticked", false, 0}, {"bits ticked", true, 4}, {"bits unticked again", true, 0}};
        for (const Step& s : steps) {
            if (s.tapBits) t::Click(dlg.GetDlgItemHwnd(IDC_BITS));
            Regs().m_accesses.clear();
            dlg.SendMessage(WM_TIMER, kRefreshTimer, 0);
            EXPECT_EQ(Regs().m_accesses.size(), s.reads) << s.what;
            EXPECT_EQ(dlg.IsRefreshingBits(), s.reads != 0) << s.what;
        }
        // And the dialog's own 200 ms timer does it once bits is ticked.
        t::Click(dlg.GetDlgItemHwnd(IDC_BITS));
        Regs().m_accesses.clear();
        EXPECT_TRUE(t::RunEventsUntil([&] { return Regs().m_accesses.size() >= 8; }, kBoundMs))
            << "the timer refreshed the panels " << Regs().m_accesses.size() / 4 << " times in " << kBoundMs << " ms";
        // A register changed by other means shows at the next refresh.
        Regs().m_values[REG_BANK1_LEVEL] = 0x80000000;
        Regs().m_values[REG_BANK1_DIR] = 0x80000000;
        EXPECT_TRUE(t::RunEventsUntil([&] { return dlg.Panel1()->Cell(31).GetLevel(); }, kBoundMs));
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// An idle console wakes nobody: the refresh timer runs only while "bits" is ticked.
TEST_F(Console, TheRefreshTimerRunsOnlyWhileBitsIsTicked) {
    RunConsole([&](CDiagDlg& dlg) {
        HWND hwnd = dlg.GetSafeHwnd();
        EXPECT_FALSE(t::HasTimer(hwnd, kRefreshTimer)) << "bits starts unticked";
        for (bool ticked : {true, false, true}) {
            t::Click(dlg.GetDlgItemHwnd(IDC_BITS));
            EXPECT_EQ(t::HasTimer(hwnd, kRefreshTimer), ticked);
        }
        t::ClickCaptionOk(hwnd);
    });
}

// "GSM" and "Mode" are line 6 of bank 2, level and direction, which cell 6 of the lower
// panel shows and edits: a change through either shows through the other. The addresses
// are written out here, since bank 2 keeps level above direction, the opposite of bank 1,
// and a panel or switch that swaps them must not agree with itself.
TEST_F(Console, GsmModeAndCell6OfPanel2AreTheSameRegisterBits) {
    constexpr DWORD kLevel2 = 0xA4000068, kDir2 = 0xA4000064;
    Regs().m_values = {{kLevel2, 0x00000100}, {kDir2, 0x00000001}};  // neighbours that must survive
    RunConsole([&](CDiagDlg& dlg) {
        CBitButton& cell = dlg.Panel2()->Cell(6);
        HWND hCell = cell.GetSafeHwnd();
        CBoardSwitches board;  // keeps no state: it reads the registers anew
        t::Click(dlg.GetDlgItemHwnd(IDC_BITS));
        struct Step {
            const char* what;
            std::function<void()> act;
            DWORD level, dir;  // the registers afterwards
            bool gsm, mode;    // what the board and the cell then read
        } steps[] = {
            {"tick GSM", [&] { Tap(dlg, IDC_GSM); }, 0x00000140, 0x00000001, true, false},
            {"tick Mode", [&] { Tap(dlg, IDC_MODE); }, 0x00000140, 0x00000041, true, true},
            {"tap the cell: an output flips its level", [&] { t::Tap(hCell, POINT{2, 2}); }, 0x00000100, 0x00000041,
             false, true},
            {"hold the cell: its direction flips", [&] { t::TapAndHold(hCell, POINT{2, 2}); }, 0x00000100,
             0x00000001, false, false},
            {"untick Mode", [&] { Tap(dlg, IDC_MODE); }, 0x00000100, 0x00000001, false, false},
            {"hold the cell again", [&] { t::TapAndHold(hCell, POINT{2, 2}); }, 0x00000100, 0x00000041, false, true},
            {"untick GSM, the level an output's", [&] { Tap(dlg, IDC_GSM); }, 0x00000100, 0x00000041, false, true},
            {"tap the cell", [&] { t::Tap(hCell, POINT{2, 2}); }, 0x00000140, 0x00000041, true, true},
        };
        for (const Step& s : steps) {
            s.act();
            dlg.SendMessage(WM_TIMER, kRefreshTimer, 0);
            EXPECT_EQ(Regs().m_values[kLevel2], s.level) << s.what;
            EXPECT_EQ(Regs().m_values[kDir2], s.dir) << s.what;
            EXPECT_EQ(board.GetGsm(), s.gsm) << s.what;
            EXPECT_EQ(board.GetMode(), s.mode) << s.what;
            EXPECT_EQ(cell.GetLevel(), s.gsm) << s.what << ": the cell shows GSM as its level";
            EXPECT_EQ(cell.GetDir(), s.mode) << s.what << ": the cell shows Mode as its direction";
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(Console, TheClickedNotificationOfCells1And2LeavesTheDialogOpen) {
    RunConsole([&](CDiagDlg& dlg) {
        for (int bit : {1, 2}) {
            m_log.Clear();
            t::Click(dlg.Panel1()->Cell(bit).GetSafeHwnd());
            EXPECT_TRUE(IsWindow(dlg.GetSafeHwnd())) << "cell " << bit << " ended the dialog";
            EXPECT_TRUE(m_log.Contains(L"button " + std::to_wstring(bit) + L" clicked\n")) << bit;
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// Closing while the port is open and the monitor busy logging into the list: the link
// (monitor, then port) goes before the dialog object, and no text reaches the list once
// the window is gone.
TEST_F(Console, ClosingStopsTheMonitorAndClosesThePortBeforeTheDialogGoes) {
    struct Row {
        const char* how;
        bool closeBox;
    } rows[] = {{"close box", true}, {"caption OK", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        CDiagDlg* seen = nullptr;
        RunConsole([&](CDiagDlg& dlg) {
            seen = &dlg;
            t::Click(dlg.GetDlgItemHwnd(IDC_OPEN));
            ASSERT_EQ(m_pSerial->m_nOpens.load(), 1) << "ticking open opened no port";
            std::shared_ptr<CWatchedDevice> device = m_pSerial->m_pDevice;
            device->m_hDialog = dlg.GetSafeHwnd();
            // Events keep the monitor logging, each line an append carried to this thread.
            for (int i = 0; i < 200; ++i) device->PushEvent(0x0080);  // EV_ERR: a log line only
            EXPECT_TRUE(t::RunEventsUntil([&] { return List(dlg).GetCount() > 20; }, kBoundMs))
                << "the monitor's lines did not reach the list";
            if (row.closeBox)
                t::ClickCloseBox(dlg.GetSafeHwnd());
            else
                t::ClickCaptionOk(dlg.GetSafeHwnd());
        });
        ASSERT_NE(seen, nullptr);
        std::shared_ptr<CWatchedDevice> device = m_pSerial->m_pDevice;
        ASSERT_TRUE(device);
        EXPECT_TRUE(device->m_bClosed.load()) << "the port was left open";
        EXPECT_FALSE(device->m_bWindowAtClose) << "the port closed while the window was still there";
        // The caption's OK leaves the sink set: at the port's close it still pointed at a
        // living dialog, which clears it only as it goes.
        EXPECT_EQ(device->m_pSinkAtClose, row.closeBox ? nullptr : static_cast<IDbgListSink*>(seen));
        EXPECT_EQ(device->m_hSinkWindowAtClose, nullptr) << "the log would still append to a list that is gone";
        EXPECT_EQ(g_pDbgDlg.load(), nullptr);
        EXPECT_FALSE(IsWindow(m_hDialog));
        m_pSerial->m_pDevice.reset();
        m_pSerial->m_nOpens = 0;
    }
}

}  // namespace
