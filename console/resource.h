// The program's resource identifiers: dialog template 102 and its controls.
#pragma once

#include "platform/core/wintypes.h"

inline constexpr UINT IDD_DIAG_DIALOG = 102;

inline constexpr UINT IDC_DTR = 1000;
inline constexpr UINT IDC_RTS = 1001;
inline constexpr UINT IDC_IND_BRK = 1002;
inline constexpr UINT IDC_BRK = 1003;
inline constexpr UINT IDC_IND_DCD = 1004;
inline constexpr UINT IDC_IND_CTS = 1005;
inline constexpr UINT IDC_IND_DSR = 1006;
inline constexpr UINT IDC_IND_RCV = 1007;
inline constexpr UINT IDC_IND_XMT = 1008;
inline constexpr UINT IDC_OUTPUT = 1010;
inline constexpr UINT IDC_IND_RING = 1012;
inline constexpr UINT IDC_IND_RLSD = 1014;
inline constexpr UINT IDC_IR = 1016;
inline constexpr UINT IDC_INPUT = 1018;
inline constexpr UINT IDC_HEX = 1019;
inline constexpr UINT IDC_XMIT = 1020;
inline constexpr UINT IDC_RIL = 1023;
inline constexpr UINT IDC_COM = 1024;
inline constexpr UINT IDC_GSM = 1025;
inline constexpr UINT IDC_MODE = 1026;
inline constexpr UINT IDC_CNT_DSR = 1027;
inline constexpr UINT IDC_CNT_CTS = 1028;
inline constexpr UINT IDC_CNT_BRK = 1029;
inline constexpr UINT IDC_CNT_DCD = 1030;
inline constexpr UINT IDC_CNT_RING = 1031;
inline constexpr UINT IDC_CNT_RLSD = 1032;
inline constexpr UINT IDC_CNT_RCV = 1033;
inline constexpr UINT IDC_CNT_XMT = 1034;
inline constexpr UINT IDC_MEM = 1035;
inline constexpr UINT IDC_OPEN = 1036;
inline constexpr UINT IDC_DBG = 1037;
inline constexpr UINT IDC_BITS = 1039;

// The command bar and its three menu buttons; the items of a menu take the ids after its
// button's, one per entry. The dialog handles 49 items a menu (the ids up to the next
// hundred less one), so no item id reaches the next button's.
inline constexpr UINT kCommandBarId = 0xE800;
inline constexpr DWORD kCommandBarStyle = 0x50002800;  // WS_CHILD | WS_VISIBLE | the bar's top-aligned style
inline constexpr UINT ID_PORT_BUTTON = 1200;
inline constexpr UINT ID_PORT_FIRST = 1201;
inline constexpr UINT ID_PORT_LAST = 1249;
inline constexpr UINT ID_SPEED_BUTTON = 1300;
inline constexpr UINT ID_SPEED_FIRST = 1301;
inline constexpr UINT ID_SPEED_LAST = 1349;
inline constexpr UINT ID_BITS_BUTTON = 1400;
inline constexpr UINT ID_BITS_FIRST = 1401;
inline constexpr UINT ID_BITS_LAST = 1449;
inline constexpr int kMaxMenuItems = static_cast<int>(ID_PORT_LAST - ID_PORT_FIRST + 1);

// The status line under the template's controls (not a control of the template).
inline constexpr UINT IDC_STATUS = 1090;
// Posted to the dialog at the end of its initialisation: the command line's choices are
// made once the dialog is up.
inline constexpr UINT WM_START_OPTIONS = WM_USER + 10;

// The timer that refreshes the bit panels.
inline constexpr UINT kRefreshTimer = 1;
inline constexpr UINT kRefreshPeriodMs = 200;
