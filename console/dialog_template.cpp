#include "console/dialog_template.h"

#include "console/resource.h"

namespace {

// Styles of the template's controls.
constexpr DWORD kCheckBox = 0x50010003;      // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX
constexpr DWORD kLeftCheckBox = 0x50010023;  // the same with BS_LEFTTEXT
constexpr DWORD kIndicator = 0x58011003;     // ... | WS_DISABLED | BS_PUSHLIKE | BS_AUTOCHECKBOX
constexpr DWORD kPushButton = 0x50010000;    // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON
constexpr DWORD kEditBox = 0x50811084;       // ... | WS_BORDER | ES_WANTRETURN | ES_AUTOHSCROLL | ES_MULTILINE
constexpr DWORD kListBox = 0x50B10101;       // ... | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY
constexpr DWORD kCounter = 0x50020002;       // WS_CHILD | WS_VISIBLE | WS_GROUP | SS_RIGHT

// The 32 controls in template order, which is also the tab order; dialog units.
const DLGITEMTEMPLATE_ROW kControls[] = {
    // class        id             text     x    y    cx   cy   style
    {L"BUTTON",  IDC_DTR,       L"DTR",   0,   0,   25,  10,  kCheckBox, 0},
    {L"BUTTON",  IDC_RTS,       L"RTS",   28,  0,   25,  10,  kCheckBox, 0},
    {L"BUTTON",  IDC_BRK,       L"BRK",   55,  0,   25,  10,  kCheckBox, 0},
    {L"BUTTON",  IDC_IND_DSR,   L"DSR",   0,   10,  16,  10,  kIndicator, 0},
    {L"BUTTON",  IDC_IND_CTS,   L"CTS",   17,  10,  15,  10,  kIndicator, 0},
    {L"BUTTON",  IDC_IND_BRK,   L"BRK",   34,  10,  15,  10,  kIndicator, 0},
    {L"BUTTON",  IDC_IND_DCD,   L"DCD",   50,  10,  15,  10,  kIndicator, 0},
    {L"BUTTON",  IDC_IND_RING,  L"RING",  66,  10,  17,  10,  kIndicator, 0},
    {L"BUTTON",  IDC_IND_RLSD,  L"RLSD",  84,  10,  18,  10,  kIndicator, 0},
    {L"EDIT",    IDC_INPUT,     nullptr,  0,   31,  122, 12,  kEditBox, 0},
    {L"BUTTON",  IDC_HEX,       L"Hex",   110, 0,   23,  10,  kLeftCheckBox, 0},
    {L"BUTTON",  IDC_XMIT,      L"xmit",  122, 31,  13,  14,  kPushButton, 0},
    {L"BUTTON",  IDC_IR,        L"IR",    80,  0,   20,  10,  kCheckBox, 0},
    {L"BUTTON",  IDC_RIL,       L"Ril",   0,   130, 19,  10,  kCheckBox, 0},
    {L"LISTBOX", IDC_OUTPUT,    nullptr,  0,   52,  137, 63,  kListBox, 0},
    {L"BUTTON",  IDC_GSM,       L"GSM",   25,  138, 25,  10,  kCheckBox, 0},
    {L"BUTTON",  IDC_MODE,      L"Mode",  56,  138, 32,  10,  kCheckBox, 0},
    {L"STATIC",  IDC_CNT_DSR,   L"0",     0,   22,  14,  8,   kCounter, 0},
    {L"STATIC",  IDC_CNT_CTS,   L"0",     17,  22,  14,  8,   kCounter, 0},
    {L"STATIC",  IDC_CNT_BRK,   L"0",     33,  22,  14,  8,   kCounter, 0},
    {L"STATIC",  IDC_CNT_DCD,   L"0",     50,  22,  14,  8,   kCounter, 0},
    {L"STATIC",  IDC_CNT_RING,  L"0",     68,  22,  14,  8,   kCounter, 0},
    {L"STATIC",  IDC_CNT_RLSD,  L"0",     88,  22,  14,  8,   kCounter, 0},
    {L"BUTTON",  IDC_IND_RCV,   L"RCV",   103, 10,  15,  10,  kIndicator, 0},
    {L"STATIC",  IDC_CNT_RCV,   L"0",     103, 22,  14,  8,   kCounter, 0},
    {L"BUTTON",  IDC_IND_XMT,   L"XMT",   120, 10,  15,  10,  kIndicator, 0},
    {L"STATIC",  IDC_CNT_XMT,   L"0",     120, 22,  14,  8,   kCounter, 0},
    {L"BUTTON",  IDC_COM,       L"com",   25,  130, 31,  10,  kCheckBox, 0},
    {L"BUTTON",  IDC_MEM,       L"mem",   88,  138, 31,  10,  kCheckBox, 0},
    {L"BUTTON",  IDC_DBG,       L"Dbg",   0,   138, 22,  10,  kCheckBox, 0},
    {L"BUTTON",  IDC_OPEN,      L"open",  109, 130, 26,  10,  kLeftCheckBox, 0},
    {L"BUTTON",  IDC_BITS,      L"bits",  81,  130, 22,  10,  kCheckBox, 0},
};

}  // namespace

// Position 0,0, 137 x 149 dialog units, caption "wrenline", 8 point "System"; window
// style WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
// extended style WS_EX_CAPTIONOKBTN | WS_EX_APPWINDOW.
const DLGTEMPLATE_TABLE g_tmplDiagDialog = {
    IDD_DIAG_DIALOG, 0, 0, 137, 149, L"wrenline", L"System", 8, 0x90C800C0, 0x80040000,
    kControls, static_cast<int>(sizeof kControls / sizeof kControls[0]), kCommandBarBand,
};
