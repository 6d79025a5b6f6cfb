// Types and numbers of the window framework: rectangles and points, colours, the window
// messages, notification codes and styles that the console's code and its dialog
// template name by value.
//
// Plain values only: nothing here owns anything or knows about threads. The numbers are
// the ones the board's window system uses, so that a template written for the board
// reads the same here.
#pragma once

#include "platform/core/wintypes.h"

#include <cstdint>

using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using COLORREF = DWORD;

// HDC__ and HMENU__ are declared but have no definition here. They only give each handle its own
// pointer type, so passing an HMENU where an HDC is wanted fails to compile.
struct HDC__;
using HDC = HDC__*;
struct HMENU__;
using HMENU = HMENU__*;

// Red sits in the lowest byte and blue in the third, the reverse of the usual RRGGBB notation:
// RGB(0x22, 0xC5, 0x3A) gives 0x003AC522. GetRValue, GetGValue and GetBValue undo exactly this
// order.
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// LOWORD and HIWORD look at the low 32 bits only; whatever a 64-bit value holds above them is
// dropped.
inline constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}
// Each half is masked to 16 bits before joining, so a negative low half cannot spill its sign bits
// into the high one: MAKELPARAM(-1, 5) is 0x0005FFFF, from which GET_X_LPARAM reads -1 and
// GET_Y_LPARAM reads 5.
inline constexpr LPARAM MAKELPARAM(int low, int high) {
    return static_cast<LPARAM>((static_cast<DWORD>(low) & 0xFFFF) | ((static_cast<DWORD>(high) & 0xFFFF) << 16));
}
// Pen positions are signed 16-bit halves of the message's lParam.
inline constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<short>(l & 0xFFFF); }
// The cast to short brings the sign back: a high half of 0xFFFE reads as -2. A pen dragged above
// or left of a control has such positions, and HIWORD would turn them into large positive ones.
inline constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<short>((l >> 16) & 0xFFFF); }

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

// The right and bottom edges lie just outside the rectangle, so a width is right - left with no +
// 1. Code that hands a RECT to QRect must pass width and height rather than the far corner.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x0, int y0) : POINT{x0, y0} {}
    CPoint(POINT p) : POINT(p) {}  // NOLINT(google-explicit-constructor)
    friend bool operator==(const CPoint& a, const CPoint& b) { return a.x == b.x && a.y == b.y; }
};

// CRect adds functions but no data to RECT, which is what lets the conversions below hand out the
// object itself as a RECT pointer.
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}  // NOLINT(google-explicit-constructor)
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    // An inverted rectangle counts as empty too, so the test also serves after DeflateRect has
    // moved the edges past each other.
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    // The left and top edges are inside, the right and bottom ones are not: CRect(0, 0, 10, 10)
    // holds (9, 9) but not (10, 10). Two rectangles that share an edge therefore never both claim
    // a point.
    bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void OffsetRect(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    // Each side moves in by the given amount, so the width shrinks by twice dx, and a negative
    // amount grows the rectangle. There is no lower limit: CRect(0, 0, 10, 10) deflated by 6 has
    // left 6 and right 4, which IsRectEmpty reports.
    void DeflateRect(int dx, int dy) {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
    }
    // The pointer is to this object, not to a copy: a function that fills a RECT through it
    // changes this rectangle, and the pointer is good only while the object lives.
    operator LPRECT() { return this; }         // NOLINT(google-explicit-constructor)
    operator LPCRECT() const { return this; }  // NOLINT(google-explicit-constructor)
    friend bool operator==(const CRect& a, const CRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

// Window messages.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
// A notification that a parent hands back to the child that sent it is looked up in the
// child's message map under this offset.
inline constexpr UINT WM_REFLECT_BASE = 0xBC00;

inline constexpr DWORD MK_LBUTTON = 0x0001;

// Buttons.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
// The code travels in the high half of WM_COMMAND's wParam. As it is zero, a click and a menu
// command look alike there; the lParam tells them apart, being the control's handle for a click
// and 0 for a menu item.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
// BM_GETSTATE combines these as bits: a ticked button that is held down and has the focus reports
// 1 + 4 + 8 = 13. Test single bits rather than comparing the whole value.
inline constexpr int BST_PUSHED = 4;
inline constexpr int BST_FOCUS = 8;

// List boxes.
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr LRESULT LB_ERR = -1;

// Tool bars (the command bar).
inline constexpr UINT TB_INSERTBUTTON = 0x0415;
inline constexpr UINT TB_BUTTONCOUNT = 0x0418;
inline constexpr UINT TB_GETBUTTON = 0x0417;
inline constexpr UINT TB_GETBUTTONINFOW = 0x043F;

// Dialog commands.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Window styles.
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_CAPTION = 0x00C00000u;
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_VSCROLL = 0x00200000u;
inline constexpr DWORD WS_HSCROLL = 0x00100000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_GROUP = 0x00020000u;
inline constexpr DWORD WS_TABSTOP = 0x00010000u;
inline constexpr DWORD WS_EX_CAPTIONOKBTN = 0x80000000u;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
inline constexpr DWORD DS_SETFONT = 0x0040u;
inline constexpr DWORD DS_MODALFRAME = 0x0080u;

inline constexpr DWORD BS_PUSHBUTTON = 0x0000u;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001u;
inline constexpr DWORD BS_CHECKBOX = 0x0002u;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003u;
inline constexpr DWORD BS_OWNERDRAW = 0x000Bu;
// The low four bits hold one type number, not flags, so mask first and then compare for equality.
// BS_OWNERDRAW (0xB) and BS_AUTOCHECKBOX (3) both contain the bit of BS_CHECKBOX (2), and a plain
// bit test would confuse them.
inline constexpr DWORD BS_TYPEMASK = 0x000Fu;
inline constexpr DWORD BS_LEFTTEXT = 0x0020u;
inline constexpr DWORD BS_PUSHLIKE = 0x1000u;

inline constexpr DWORD ES_MULTILINE = 0x0004u;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080u;
// Style bits below 0x10000 have a meaning only within one window class: this value equals
// BS_PUSHLIKE, so look at the class before testing it.
inline constexpr DWORD ES_WANTRETURN = 0x1000u;

inline constexpr DWORD LBS_NOTIFY = 0x0001u;
inline constexpr DWORD LBS_SORT = 0x0002u;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100u;

inline constexpr DWORD SS_RIGHT = 0x0002u;

// Owner drawing.
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;

struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    UINT_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

// Menus.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;

// Tool-bar button records.
inline constexpr int I_IMAGENONE = -2;
inline constexpr BYTE TBSTATE_ENABLED = 0x04;
inline constexpr BYTE TBSTYLE_DROPDOWN = 0x08;
inline constexpr BYTE TBSTYLE_AUTOSIZE = 0x10;
inline constexpr BYTE BTNS_WHOLEDROPDOWN = 0x80;
inline constexpr DWORD TBIF_LPARAM = 0x00000010u;
inline constexpr DWORD TBIF_COMMAND = 0x00000020u;

struct TBBUTTON {
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    BYTE bReserved[2];
    UINT_PTR dwData;
    std::intptr_t iString;  // the label: a wide text pointer
};

// The caller sets cbSize and dwMask before sending TB_GETBUTTONINFOW; the mask says which of
// lParam and idCommand it wants filled in.
struct TBBUTTONINFOW {
    UINT cbSize;
    DWORD dwMask;
    int idCommand;
    int iImage;
    BYTE fsState;
    BYTE fsStyle;
    WORD cx;
    UINT_PTR lParam;
    LPWSTR pszText;
    int cchText;
};
