// The register bit panels and their cells: refresh reads, masked bits, repaints, the
// placement of the cells, the single-bit writes, the pictures and the pen gestures.
#include "board/bit_panel.h"
#include "board/board_registers.h"
#include "recording_registers.h"

#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/ui/framework.h"
#include "platform/ui/testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace t = wl::ui::testing;

const DLGTEMPLATE_TABLE kParentTemplate = {950, 0, 0, 137, 40, L"cells", L"System", 8, 0x90C800C0, 0,
                                           nullptr, 0, 0};

// Adds nothing to CDialog; it gives the cells a real parent window to be created in.
class CParentDlg : public CDialog {
public:
    CParentDlg() : CDialog(kParentTemplate, nullptr) {}
};

// Splits at line feeds and drops whatever follows the last one: "a\nb" gives only "a". An empty
// log gives no lines.
std::vector<std::wstring> Lines(const std::wstring& log) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(log.substr(start, end - start));
    return lines;
}

class BitPanelTest : public testing::Test {
protected:
    static void SetUpTestSuite() { t::StartOffscreen(); }
    void SetUp() override {
        // The process id and the test's name keep the folders of tests running side by side apart.
        m_root = std::filesystem::temp_directory_path() /
                 ("wl-bits-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_root);
        setenv("WRENLINE_ROOT", m_root.c_str(), 1);
        // The sink captures this fixture, so TearDown has to take it out before the fixture is
        // destroyed; otherwise later output would be appended to a dead string.
        wl::SetDebugOutputSink([this](const wchar_t* text) { m_strLog += text; });
        ASSERT_TRUE(m_parent.Create());
    }
    void TearDown() override {
        // The window goes while the sink is still in place and m_strLog still exists, so anything
        // logged on the way out has somewhere to go.
        m_parent.DestroyWindow();
        wl::SetDebugOutputSink({});
        unsetenv("WRENLINE_ROOT");
        std::filesystem::remove_all(m_root);
    }
    CRecordingRegisterFile& Regs() { return m_recorder.File(); }
    // A panel 1 and a panel 2 with their cells, as the dialog makes them.
    void MakePanels() {
        // The rows do not overlap: cells are 6 high, so panel 1 covers y 2 to 8 and panel 2 y 11
        // to 17. Creation logs a line per cell, hence the clearing afterwards, which leaves each
        // test only what it causes itself.
        m_panel1.CreateCells(&m_parent, 8, 2);
        m_panel2.CreateCells(&m_parent, 8, 11);
        m_strLog.clear();
        Regs().m_accesses.clear();
    }
    HWND CellOf(CBitPanel& panel, int bit) { return panel.Cell(bit).GetSafeHwnd(); }

    std::filesystem::path m_root;
    std::wstring m_strLog;
    CInstalledRecorder m_recorder;
    CParentDlg m_parent;
    // Panel 1 shows all 32 bits. Panel 2's mask keeps bits 0 to 15, so its cells 16 to 31 exist
    // but are disabled, which several tests below rely on.
    CBitPanel m_panel1{REG_BANK1_LEVEL, REG_BANK1_DIR, 0xFFFFFFFF};
    CBitPanel m_panel2{REG_BANK2_LEVEL, REG_BANK2_DIR, 0x0000FFFF};
};

TEST_F(BitPanelTest, RefreshReadsDirectionThenLevelOnceAndShowsOnlyMaskedBits) {
    MakePanels();
    // Both panels are fed the same values, so the shown columns differ only by the mask. In the
    // third row panel 2 shows 0x80000041 & 0xFFFF = 0x41 and 0x00010040 & 0xFFFF = 0x40; in the
    // last, with only high bits set, it shows nothing.
    struct Row {
        DWORD dir, level;
        DWORD shownDir1, shownLevel1, shownDir2, shownLevel2;
    } rows[] = {
        {0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x0000FFFF, 0x0000FFFF},
        {0x80000041, 0x00010040, 0x80000041, 0x00010040, 0x00000041, 0x00000040},
        {0xFFFF0000, 0x12340000, 0xFFFF0000, 0x12340000, 0x00000000, 0x00000000},
    };
    for (const Row& row : rows) {
        Regs().m_values = {{REG_BANK1_DIR, row.dir},   {REG_BANK1_LEVEL, row.level},
                           {REG_BANK2_DIR, row.dir},   {REG_BANK2_LEVEL, row.level}};
        Regs().m_accesses.clear();
        m_panel1.Refresh();
        m_panel2.Refresh();
        std::vector<RegisterAccess> expected = {ReadOf(REG_BANK1_DIR, row.dir), ReadOf(REG_BANK1_LEVEL, row.level),
                                                ReadOf(REG_BANK2_DIR, row.dir), ReadOf(REG_BANK2_LEVEL, row.level)};
        // Compares the whole sequence, so a second read of a register, a write, or level read
        // before direction would each fail.
        EXPECT_EQ(Regs().m_accesses, expected);
        for (int bit = 0; bit < 32; ++bit) {
            EXPECT_EQ(m_panel1.Cell(bit).GetDir(), ((row.shownDir1 >> bit) & 1) != 0) << std::hex << row.dir << " bit " << std::dec << bit;
            EXPECT_EQ(m_panel1.Cell(bit).GetLevel(), ((row.shownLevel1 >> bit) & 1) != 0) << bit;
            EXPECT_EQ(m_panel2.Cell(bit).GetDir(), ((row.shownDir2 >> bit) & 1) != 0) << bit;
            EXPECT_EQ(m_panel2.Cell(bit).GetLevel(), ((row.shownLevel2 >> bit) & 1) != 0) << bit;
        }
    }
    EXPECT_TRUE(m_strLog.empty()) << "a refresh logs nothing";
}

TEST_F(BitPanelTest, ARefreshAsksForARepaintOnlyOfCellsWhoseFlagsChanged) {
    MakePanels();
    Regs().m_values = {{REG_BANK1_DIR, 0}, {REG_BANK1_LEVEL, 0}};
    m_panel1.Refresh();
    // The counts are running totals, so they are noted after a first refresh has settled the
    // flags, and only the differences are judged.
    std::vector<int> before;
    for (int bit = 0; bit < 32; ++bit) before.push_back(t::InvalidateCount(CellOf(m_panel1, bit)));
    // Bit 3 changes direction, bit 17 level, bit 30 both; then the same values again.
    Regs().m_values = {{REG_BANK1_DIR, (1u << 3) | (1u << 30)}, {REG_BANK1_LEVEL, (1u << 17) | (1u << 30)}};
    // The first call applies the changes and the second finds the same values, so it must add
    // nothing to the counts.
    m_panel1.Refresh();
    m_panel1.Refresh();
    for (int bit = 0; bit < 32; ++bit) {
        // Each flag that changes asks for its own repaint, so bit 30, with both changed, counts 2,
        // bits 3 and 17 count 1, and the rest 0.
        int expected = bit == 30 ? 2 : (bit == 3 || bit == 17) ? 1 : 0;
        EXPECT_EQ(t::InvalidateCount(CellOf(m_panel1, bit)) - before[static_cast<std::size_t>(bit)], expected) << bit;
    }
}

TEST_F(BitPanelTest, PanelOriginIsCentredAndUnderTheListMeasuredFromTheWindowTop) {
    // A row of cells is 32 * 7 = 224 wide, and x agrees with (dialog width - 224) / 2: 240 gives
    // 8, and 221 gives -3 / 2 = -1, where rounding down would give -2. y is the list's bottom less
    // the dialog's top plus 2: 255 - 50 + 2 = 207, so moving the whole dialog on the screen
    // changes nothing.
    struct Row {
        RECT dialog, list;
        int x, y;
    } rows[] = {
        {{0, 0, 240, 290}, {0, 103, 240, 205}, 8, 207},
        {{100, 50, 340, 340}, {100, 153, 340, 255}, 8, 207},
        {{0, 0, 224, 100}, {0, 10, 224, 60}, 0, 62},
        {{0, 0, 221, 100}, {0, 10, 221, 60}, -1, 62},  // narrower than a row: truncates toward zero
        {{0, 0, 200, 100}, {0, 10, 200, 60}, -12, 62},
        {{0, 26, 240, 300}, {0, 129, 240, 231}, 8, 207},
    };
    for (const Row& row : rows) {
        CPoint origin = PanelOrigin(row.dialog, row.list);
        EXPECT_EQ(origin.x, row.x) << row.dialog.right - row.dialog.left;
        EXPECT_EQ(origin.y, row.y) << row.dialog.top;
    }
}

TEST_F(BitPanelTest, CellsAreCreatedBit31FirstAndLeftmostWithTheirLogLines) {
    // x = -1: the left cell sticks out of the window and is created all the same.
    m_panel2.CreateCells(&m_parent, -1, 5);
    std::vector<std::wstring> lines = Lines(m_strLog);
    // Fatal, since front() and back() below need lines to be there.
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines.front(), L"converted (-1,5)x(6,6) to (-1,5) .. (5,11)");
    EXPECT_EQ(lines.back(), L"converted (216,5)x(6,6) to (216,5) .. (222,11)");
    for (int bit = 0; bit < 32; ++bit) {
        HWND cell = CellOf(m_panel2, bit);
        ASSERT_NE(cell, nullptr) << bit;
        RECT r = t::ChildRect(cell);
        // Bit 31 sits leftmost and each lower bit one pitch further right. With a pitch of 7, bit
        // 0 starts at -1 + 7 * 31 = 216 and ends at 222, and one free pixel is left between cells
        // 6 wide.
        int left = -1 + kCellPitch * (31 - bit);
        EXPECT_EQ(r.left, left) << bit;
        EXPECT_EQ(r.top, 5) << bit;
        EXPECT_EQ(r.right - r.left, 6) << bit;
        EXPECT_EQ(r.bottom - r.top, 6) << bit;
        // The control id is the bit number itself. Panel 1's "button 4" log lines use the same
        // numbering, so an id alone does not tell the two panels apart.
        EXPECT_EQ(m_panel2.Cell(bit).GetDlgCtrlID(), bit);
        // Disabled cells are still created and placed; the mask decides only whether they take
        // input.
        EXPECT_EQ(m_panel2.Cell(bit).IsWindowEnabled() != FALSE, bit < 16) << bit;
        EXPECT_EQ(t::KindOf(cell), "ownerdraw");
    }
    EXPECT_TRUE(Regs().m_accesses.empty()) << "creating cells reads no register";
}

TEST_F(BitPanelTest, SingleBitWritesLogThenReadModifyWriteTheirRegister) {
    // Each change touches one bit and keeps the others: clearing bit 6 uses the mask 0x40, so
    // 0xFFFFFFFF becomes 0xFFFFFFBF. The fourth row sets a bit already set and the last clears one
    // already clear, and a write is expected all the same.
    struct Row {
        bool dir;
        UINT bit;
        bool set;
        DWORD before, after;
        const wchar_t* line;
    } rows[] = {
        {true, 0, true, 0x00000000, 0x00000001, L"a9000004 |= 00000001"},
        {true, 31, true, 0x00000001, 0x80000001, L"a9000004 |= 80000000"},
        {false, 6, false, 0xFFFFFFFF, 0xFFFFFFBF, L"a9000000 &= ~00000040"},
        {false, 6, true, 0x00000040, 0x00000040, L"a9000000 |= 00000040"},  // written back unchanged
        {false, 16, false, 0x00000000, 0x00000000, L"a9000000 &= ~00010000"},
    };
    for (const Row& row : rows) {
        DWORD address = row.dir ? REG_BANK1_DIR : REG_BANK1_LEVEL;
        Regs().m_values[address] = row.before;
        Regs().m_accesses.clear();
        m_strLog.clear();
        if (row.dir)
            m_panel1.WriteDirBit(row.bit, row.set);
        else
            m_panel1.WriteLevelBit(row.bit, row.set);
        // One read and one write of the chosen register only; touching the panel's other register
        // would show up as an extra entry.
        std::vector<RegisterAccess> expected = {ReadOf(address, row.before), WriteOf(address, row.after)};
        EXPECT_EQ(Regs().m_accesses, expected) << row.line;
        EXPECT_EQ(m_strLog, std::wstring(row.line) + L"\n");
    }
}

TEST_F(BitPanelTest, CellPicturesFollowBothFlags) {
    MakePanels();
    // Direction picks the colour, black for an output and red for an input, and level picks filled
    // or outlined. 0xFFFFFFFF stands for "the background shows through"; RGB leaves the top byte
    // zero, so it cannot be mistaken for a real colour.
    struct Row {
        bool dir, level;
        COLORREF edge, inside;
    } rows[] = {
        {true, true, RGB(0, 0, 0), RGB(0, 0, 0)},
        {true, false, RGB(0, 0, 0), 0xFFFFFFFFu},
        {false, true, RGB(255, 0, 0), RGB(255, 0, 0)},
        {false, false, RGB(255, 0, 0), 0xFFFFFFFFu},
    };
    // Sampled at y 30, clear of both panels, whose cells end at y 17.
    COLORREF background = t::PixelAt(m_parent.GetSafeHwnd(), 100, 30);
    HWND cell = CellOf(m_panel1, 5);
    for (const Row& row : rows) {
        // The flags are set on the cell directly, so the picture is checked without going through
        // a register.
        m_panel1.Cell(5).SetDir(row.dir);
        m_panel1.Cell(5).SetLevel(row.level);
        // In a cell 6 by 6, (0,0) and (5,3) lie on the outline, at the corner and on the right
        // edge, while (2,3) lies inside.
        EXPECT_EQ(t::PixelAt(cell, 0, 0), row.edge) << row.dir << row.level;
        EXPECT_EQ(t::PixelAt(cell, 5, 3), row.edge) << row.dir << row.level;
        // An outline shows the dialog's background inside.
        EXPECT_EQ(t::PixelAt(cell, 2, 3), row.inside == 0xFFFFFFFFu ? background : row.inside) << row.dir << row.level;
    }
    // A disabled cell keeps both flags clear whatever the registers hold: a red outline.
    Regs().m_values = {{REG_BANK2_DIR, 0xFFFFFFFF}, {REG_BANK2_LEVEL, 0xFFFFFFFF}};
    m_panel2.Refresh();
    EXPECT_EQ(t::PixelAt(CellOf(m_panel2, 20), 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(t::PixelAt(CellOf(m_panel2, 20), 2, 2), background);
}

// The pen on a cell: what each gesture logs, writes and changes.
TEST_F(BitPanelTest, TapsAndTapAndHoldsEditTheCellsRegisters) {
    MakePanels();
    Regs().m_values = {{REG_BANK1_DIR, 1u << 4}, {REG_BANK1_LEVEL, 0}};
    m_panel1.Refresh();
    // The steps build on each other, so their order matters: the direction register goes 0x10,
    // 0x210, 0x10, 0x00 as bits 9 and 4 are flipped, and the level stays 0x10 after the first
    // step. Only the log and the accesses are cleared between steps, not the registers or the
    // flags.
    struct Step {
        const char* what;
        int bit;
        bool hold;
        bool dir, level;  // afterwards
        std::vector<RegisterAccess> accesses;
        std::vector<std::wstring> lines;
    } steps[] = {
        {"tap on an output flips its level", 4, false, true, true,
         {ReadOf(REG_BANK1_LEVEL, 0), WriteOf(REG_BANK1_LEVEL, 0x10)},
         {L"button 4 left down f=00000001 (2,3)", L"a9000000 |= 00000010", L"button 4 left up f=00000000 (2,3)",
          L"button 4 clicked"}},
        {"tap on an input changes nothing", 9, false, false, false, {},
         {L"button 9 left down f=00000001 (2,3)", L"button 9 left up f=00000000 (2,3)", L"button 9 clicked"}},
        {"tap-and-hold flips the direction", 9, true, true, false,
         {ReadOf(REG_BANK1_DIR, 0x10), WriteOf(REG_BANK1_DIR, 0x210)},
         {L"button 9 left down f=00000001 (2,3)", L"taphold", L"a9000004 |= 00000200",
          L"button 9 left up f=00000000 (2,3)", L"button 9 clicked"}},
        {"a second tap-and-hold flips it back", 9, true, false, false,
         {ReadOf(REG_BANK1_DIR, 0x210), WriteOf(REG_BANK1_DIR, 0x10)},
         {L"button 9 left down f=00000001 (2,3)", L"taphold", L"a9000004 &= ~00000200",
          L"button 9 left up f=00000000 (2,3)", L"button 9 clicked"}},
        {"tap-and-hold on an output keeps its level", 4, true, false, true,
         {ReadOf(REG_BANK1_DIR, 0x10), WriteOf(REG_BANK1_DIR, 0x00)},
         {L"button 4 left down f=00000001 (2,3)", L"taphold", L"a9000004 &= ~00000010",
          L"button 4 left up f=00000000 (2,3)", L"button 4 clicked"}},
    };
    for (const Step& s : steps) {
        Regs().m_accesses.clear();
        m_strLog.clear();
        HWND cell = CellOf(m_panel1, s.bit);
        int repaints = t::InvalidateCount(cell);
        if (s.hold)
            t::TapAndHold(cell, POINT{2, 3});
        else
            t::Tap(cell, POINT{2, 3});
        // "clicked" is logged after a hold too. The exact list shows that this click does not
        // count as a tap: in the third step bit 9 has just become an output, yet its level
        // register is not touched.
        EXPECT_EQ(Regs().m_accesses, s.accesses) << s.what;
        EXPECT_EQ(Lines(m_strLog), s.lines) << s.what;
        EXPECT_EQ(m_panel1.Cell(s.bit).GetDir(), s.dir) << s.what;
        EXPECT_EQ(m_panel1.Cell(s.bit).GetLevel(), s.level) << s.what;
        // In these steps a gesture that reaches a register changes exactly one flag, hence one
        // repaint; one that reaches none must ask for none.
        EXPECT_EQ(t::InvalidateCount(cell) - repaints, s.accesses.empty() ? 0 : 1) << s.what;
    }
}

// The keyboard's path: the cells are one stop of the Tab chain, the arrows move among
// the cells that take input (skipping disabled ones), and Space and Shift+Space run the
// very handlers a pen's tap and tap-and-hold run, with the same log lines and writes.
TEST_F(BitPanelTest, TheKeyboardReachesEveryCellAndTapsAndHoldsAsThePenDoes) {
    MakePanels();
    // Bit 30 is the only output. A tap changes the level only of an output, so the Space step
    // below needs this.
    Regs().m_values = {{REG_BANK1_DIR, 1u << 30}, {REG_BANK1_LEVEL, 0}};
    m_panel1.Refresh();
    int stops = 0;
    // Counts over both panels together, as the single stop is shared by all 64 cells and is not
    // one per panel.
    for (CBitPanel* panel : {&m_panel1, &m_panel2})
        for (int bit = 0; bit < 32; ++bit) stops += t::Accessible(CellOf(*panel, bit)).focusable ? 1 : 0;
    EXPECT_EQ(stops, 1) << "the 64 cells are one stop of the Tab chain";
    EXPECT_TRUE(t::Accessible(CellOf(m_panel1, 31)).focusable) << "the first cell is it";

    HWND dialog = m_parent.GetSafeHwnd();
    t::PressKeysToFocus(dialog, L"Tab");
    EXPECT_EQ(t::FocusedWindow(), CellOf(m_panel1, 31)) << "Tab reaches the cells";
    // Along the row, and down and up between the panels.
    t::PressKeysToFocus(dialog, L"Right");
    EXPECT_EQ(t::FocusedWindow(), CellOf(m_panel1, 30));
    // The first Left goes back from 30 to 31; the second finds no cell beyond it and must neither
    // wrap nor lose the focus.
    t::PressKeysToFocus(dialog, L"Left");
    t::PressKeysToFocus(dialog, L"Left");
    EXPECT_EQ(t::FocusedWindow(), CellOf(m_panel1, 31)) << "the row's edge keeps the focus";
    for (int i = 0; i < 15; ++i) t::PressKeysToFocus(dialog, L"Right");
    // Fifteen steps right from bit 31, as the bit numbers fall to the right.
    EXPECT_EQ(t::FocusedWindow(), CellOf(m_panel1, 16));
    t::PressKeysToFocus(dialog, L"Down");
    EXPECT_EQ(t::FocusedWindow(), CellOf(m_panel2, 15)) << "panel 2's bit 16 is disabled: its nearest neighbour";
    t::PressKeysToFocus(dialog, L"Up");
    // Up goes to the cell straight above, bit 15, and not back to bit 16 where the Down started.
    EXPECT_EQ(t::FocusedWindow(), CellOf(m_panel1, 15));
    EXPECT_TRUE(t::Accessible(CellOf(m_panel1, 15)).focusable) << "the cell last reached is the Tab stop";
    EXPECT_FALSE(t::Accessible(CellOf(m_panel1, 31)).focusable);

    // Space and Shift+Space on bit 30 (an output) and what a pen at the centre does.
    for (int i = 0; i < 15; ++i) t::PressKeysToFocus(dialog, L"Left");
    // Fifteen steps left from bit 15.
    EXPECT_EQ(t::FocusedWindow(), CellOf(m_panel1, 30));
    struct Step {
        const wchar_t* keys;
        bool hold;
    } steps[] = {{L"Space", false}, {L"Shift+Space", true}};
    for (const Step& step : steps) {
        Regs().m_accesses.clear();
        m_strLog.clear();
        // The platform's hold interval, as the pen's helpers set it: a hold decides at once.
        t::SetPressAndHoldInterval(step.hold ? 1 : 600000);
        // The long interval set for plain Space keeps the press from ever turning into a hold.
        t::PressKeysToFocus(dialog, step.keys);
        std::vector<RegisterAccess> byKey = Regs().m_accesses;
        std::wstring keyLog = m_strLog;
        // The state the key left behind, which the pen must reach again from the same start.
        bool dir = m_panel1.Cell(30).GetDir(), level = m_panel1.Cell(30).GetLevel();
        // Put back, then the pen.
        m_panel1.Cell(30).SetDir(step.hold ? !dir : dir);
        // A tap flips only the level and a hold only the direction, so flipping that one flag back
        // gives the state before the key.
        m_panel1.Cell(30).SetLevel(step.hold ? level : !level);
        // The cell and the register each hold the bit, so both are put back. After Space,
        // direction and level are both 1, so the level register returns to 0 and the direction
        // stays 1 << 30; after Shift+Space the direction is 0, so its register returns to 1 << 30.
        Regs().m_values = {{REG_BANK1_DIR, step.hold ? (dir ? 0u : 1u << 30) : (dir ? 1u << 30 : 0u)},
                           {REG_BANK1_LEVEL, step.hold ? (level ? 1u << 30 : 0u) : (level ? 0u : 1u << 30)}};
        Regs().m_accesses.clear();
        m_strLog.clear();
        if (step.hold)
            t::TapAndHold(CellOf(m_panel1, 30), POINT{3, 3});
        else
            t::Tap(CellOf(m_panel1, 30), POINT{3, 3});
        // The pen is put down at (3,3), the centre of the cell, and the logs carry the position,
        // so they match only if the key reports the centre as well.
        EXPECT_EQ(keyLog, m_strLog) << wl::ToUtf8(step.keys);
        EXPECT_EQ(byKey, Regs().m_accesses) << wl::ToUtf8(step.keys);
        EXPECT_EQ(m_panel1.Cell(30).GetDir(), dir);
        EXPECT_EQ(m_panel1.Cell(30).GetLevel(), level);
        // Without this, a key and a pen that both did nothing would compare equal and pass.
        EXPECT_FALSE(keyLog.empty());
    }
    // A disabled cell takes no key: panel 2's bit 16 is never reached, and nothing logs.
    EXPECT_FALSE(t::Accessible(CellOf(m_panel2, 16)).focusable);
}

TEST_F(BitPanelTest, ADisabledCellTakesNoPenInput) {
    MakePanels();
    // The two ends of the half that panel 2 masks out.
    for (int bit : {16, 31}) {
        t::Tap(CellOf(m_panel2, bit), POINT{2, 2});
        t::TapAndHold(CellOf(m_panel2, bit), POINT{2, 2});
        t::DoubleTap(CellOf(m_panel2, bit), POINT{2, 2});
    }
    EXPECT_TRUE(m_strLog.empty()) << "logged: " << std::string(m_strLog.begin(), m_strLog.end());
    EXPECT_TRUE(Regs().m_accesses.empty());
}

TEST_F(BitPanelTest, ADoubleTapOnlyLogsAndPassesOn) {
    MakePanels();
    t::DoubleTap(CellOf(m_panel1, 7), POINT{1, 1});
    // The second press arrives as a double click in place of a "left down", but each release still
    // brings its own "clicked". The bit was not made an output first, so neither click writes to a
    // register.
    std::vector<std::wstring> expected = {
        L"button 7 left down f=00000001 (1,1)", L"button 7 left up f=00000000 (1,1)", L"button 7 clicked",
        L"button 7 left doubleclicked f=00000001 (1,1)", L"button 7 left up f=00000000 (1,1)", L"button 7 clicked"};
    EXPECT_EQ(Lines(m_strLog), expected);
    EXPECT_TRUE(Regs().m_accesses.empty());
}

TEST_F(BitPanelTest, TheClickedNotificationOfCells1And2LeavesTheDialogOpen) {
    MakePanels();
    // Cell ids equal bit numbers, so these two carry the values of IDOK and IDCANCEL, which a
    // dialog by default takes as its cue to close.
    for (int bit : {1, 2}) {
        m_strLog.clear();
        t::Click(CellOf(m_panel1, bit));
        // Fatal, because the next round needs the parent and its cells to be alive still.
        ASSERT_NE(m_parent.GetSafeHwnd(), nullptr) << "cell " << bit << " ended the dialog";
        std::vector<std::wstring> lines = Lines(m_strLog);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), L"button " + std::to_wstring(bit) + L" clicked");
    }
}

TEST_F(BitPanelTest, PenMovesAreLogged) {
    MakePanels();
    // The last argument moves the pen while it is down, which the log shows as flags 00000001.
    t::MovePen(CellOf(m_panel1, 0), POINT{3, 4}, true);
    EXPECT_EQ(Lines(m_strLog), std::vector<std::wstring>{L"bit 0 mouse move 00000001 (3,4)"});
}

}  // namespace
