// The console as a desktop window: it grows with the list taking the room and everything
// else keeping the template's layout, never below the template's size, and zooms whole.
#include "console_fixture.h"

#include <cmath>
#include <map>

#include <algorithm>

namespace {

using namespace consoletest;

struct SMoved {
    UINT id;
    int dx, dy, dw, dh;  // how its rectangle follows a growth of the window
};

TEST_F(Console, TheWindowGrowsWithTheListTakingTheRoom) {
    RunConsole([&](CDiagDlg& dlg) {
        CRect before;
        dlg.GetClientRect(&before);
        std::map<UINT, RECT> start;
        const UINT ids[] = {IDC_DTR, IDC_IND_DSR, IDC_CNT_DSR, IDC_OUTPUT, IDC_INPUT, IDC_XMIT, IDC_OPEN, IDC_MEM, IDC_STATUS};
        for (UINT id : ids) start[id] = t::ChildRect(dlg.GetDlgItemHwnd(static_cast<int>(id)));
        RECT cell = t::ChildRect(dlg.Panel2()->Cell(0).GetSafeHwnd());
        m_log.Clear();

        const int grow = 200;
        t::ResizeWindow(dlg.GetSafeHwnd(), before.Width() + grow, before.Height() + grow);
        const SMoved rows[] = {
            {IDC_DTR, 0, 0, 0, 0},         {IDC_IND_DSR, 0, 0, 0, 0},    {IDC_CNT_DSR, 0, 0, 0, 0},
            {IDC_OUTPUT, 0, 0, grow, grow}, {IDC_INPUT, 0, 0, grow, 0},   {IDC_XMIT, grow, 0, 0, 0},
            {IDC_OPEN, 0, grow, 0, 0},     {IDC_MEM, 0, grow, 0, 0},     {IDC_STATUS, 0, grow, grow, 0},
        };
        for (const SMoved& m : rows) {
            RECT was = start[m.id];
            RECT now = t::ChildRect(dlg.GetDlgItemHwnd(static_cast<int>(m.id)));
            EXPECT_EQ(now.left, was.left + m.dx) << m.id;
            EXPECT_EQ(now.top, was.top + m.dy) << m.id;
            EXPECT_EQ(now.right - now.left, was.right - was.left + m.dw) << m.id;
            EXPECT_EQ(now.bottom - now.top, was.bottom - was.top + m.dh) << m.id;
        }
        RECT moved = t::ChildRect(dlg.Panel2()->Cell(0).GetSafeHwnd());
        EXPECT_EQ(moved.top, cell.top + grow) << "the cells stay under the list";
        EXPECT_EQ(moved.left, cell.left);
        EXPECT_EQ(moved.right - moved.left, cell.right - cell.left) << "a cell keeps its size";
        EXPECT_FALSE(m_log.Contains(L"converted")) << "the cells are not made again";

        t::ResizeWindow(dlg.GetSafeHwnd(), 10, 10);
        CRect least;
        dlg.GetClientRect(&least);
        EXPECT_EQ(least.Width(), before.Width()) << "never narrower than the template";
        EXPECT_EQ(least.Height(), before.Height());
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(Console, CtrlPlusMinusAndZeroZoomTheWholeWindow) {
    RunConsole([&](CDiagDlg& dlg) {
        HWND hwnd = dlg.GetSafeHwnd();
        CRect base;
        dlg.GetClientRect(&base);
        RECT dtr = t::ChildRect(dlg.GetDlgItemHwnd(IDC_DTR));
        RECT cell = t::ChildRect(dlg.Panel1()->Cell(31).GetSafeHwnd());
        struct Step {
            const wchar_t* keys;
            double zoom;
        } steps[] = {{L"Ctrl+=", 1.25}, {L"Ctrl++", 1.5}, {L"Ctrl+-", 1.25}, {L"Ctrl+0", 1.0}, {L"Ctrl+-", 1.0}};
        for (const Step& s : steps) {
            t::PressKeys(hwnd, s.keys);
            EXPECT_DOUBLE_EQ(dlg.GetZoom(), s.zoom) << s.keys;
            CRect client;
            dlg.GetClientRect(&client);
            EXPECT_EQ(client.Width(), std::lround(base.Width() * s.zoom)) << s.keys;
            RECT r = t::ChildRect(dlg.GetDlgItemHwnd(IDC_DTR));
            EXPECT_EQ(r.right - r.left, std::lround((dtr.right - dtr.left) * s.zoom)) << s.keys;
            RECT c = t::ChildRect(dlg.Panel1()->Cell(31).GetSafeHwnd());
            EXPECT_EQ(c.left, std::lround(cell.left * s.zoom)) << s.keys << ": the cells zoom too";
            EXPECT_TRUE(t::TextFits(dlg.GetDlgItemHwnd(IDC_OPEN))) << s.keys;
        }
        t::ClickCaptionOk(hwnd);
    });
}

// However far the keys zoom, the window stays within the screen's room: it grows only as
// far as it fits there, and a step past that is not taken; zooming out again works.
TEST_F(Console, ZoomingInNeverTakesTheWindowPastTheScreen) {
    RunConsole([&](CDiagDlg& dlg) {
        HWND hwnd = dlg.GetSafeHwnd();
        RECT room = t::ScreenRoom(hwnd);
        ASSERT_GT(room.right - room.left, 0);
        t::ResizeWindow(hwnd, 1000, 1000);  // grown by hand first: the zoom must not add to it
        double last = dlg.GetZoom();
        for (int i = 0; i < 14; ++i) {
            t::PressKeys(hwnd, L"Ctrl++");
            RECT frame = t::WindowFrame(hwnd);
            EXPECT_GE(frame.left, room.left) << i;
            EXPECT_GE(frame.top, room.top) << i;
            EXPECT_LE(frame.right, room.right) << i << ": past the screen's right edge at zoom " << dlg.GetZoom();
            EXPECT_LE(frame.bottom, room.bottom) << i << ": past the screen's bottom at zoom " << dlg.GetZoom();
            EXPECT_GE(dlg.GetZoom(), last) << i;
            last = dlg.GetZoom();
        }
        EXPECT_GT(last, 1.0) << "some zoom fits";
        EXPECT_LT(last, 4.0) << "the test screen is too large to hold the window at 4 times";
        EXPECT_TRUE(t::TextFits(dlg.GetDlgItemHwnd(IDC_OPEN)));
        t::PressKeys(hwnd, L"Ctrl+-");
        EXPECT_DOUBLE_EQ(dlg.GetZoom(), last - 0.25);
        t::ClickCaptionOk(hwnd);
    });
}

// Every painted part follows the zoom evenly: the 64 bit cells are all of one size at any
// zoom (no row of alternating 7 and 8 pixels, no panel taller than the other), and a
// check box's square grows with its text rather than stopping at a fixed size.
TEST_F(Console, EveryPaintedPartScalesEvenlyWithTheZoom) {
    RunConsole([&](CDiagDlg& dlg) {
        HWND dtr = dlg.GetDlgItemHwnd(IDC_DTR);
        // The painted square's height: the longest run of pixels unlike the corner's in
        // the box's left column.
        auto square = [&] {
            COLORREF back = t::PixelAt(dtr, 0, 0);
            RECT r = t::ChildRect(dtr);
            int longest = 0, run = 0;
            for (int y = 0; y < r.bottom - r.top; ++y) {
                run = t::PixelAt(dtr, 1, y) != back ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            return longest;
        };
        std::map<double, int> sides;
        for (double zoom : {1.0, 1.25, 1.5, 1.75, 2.0}) {
            dlg.SetZoom(zoom);
            ASSERT_DOUBLE_EQ(dlg.GetZoom(), zoom) << "the test screen holds the window at " << zoom;
            RECT first = t::ChildRect(dlg.Panel1()->Cell(31).GetSafeHwnd());
            for (CBitPanel* panel : {dlg.Panel1(), dlg.Panel2()}) {
                for (int bit = 0; bit < 32; ++bit) {
                    RECT c = t::ChildRect(panel->Cell(bit).GetSafeHwnd());
                    EXPECT_EQ(c.right - c.left, first.right - first.left) << "bit " << bit << " at zoom " << zoom;
                    EXPECT_EQ(c.bottom - c.top, first.bottom - first.top) << "bit " << bit << " at zoom " << zoom;
                    if (bit > 0) {
                        RECT next = t::ChildRect(panel->Cell(bit - 1).GetSafeHwnd());
                        EXPECT_GT(next.left, c.right - 1) << "cells " << bit << " and " << bit - 1 << " touch at " << zoom;
                    }
                }
            }
            sides[zoom] = square();
        }
        EXPECT_GT(sides[1.0], 4);
        EXPECT_GE(sides[2.0], sides[1.0] * 16 / 10) << "the square stopped growing: " << sides[1.0] << " at 1:1, "
                                                     << sides[2.0] << " at 2";
        EXPECT_LE(sides[2.0], sides[1.0] * 24 / 10);
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

}  // namespace
