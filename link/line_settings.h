// The line settings as a whole: rate, data bits, parity, stop bits and flow control,
// the texts they are written in (the command line's, the menus' frame text) and how
// they sit in the port state.
//
// Principles of operation: plain values and functions, no state, any thread. One table
// each for the parities and the flow controls, read by every spelling below, so that the
// command line, the line window, the profiles and the link agree. What the adapter took
// is told by comparing the settings asked for with the ones read back from the port
// (NotTaken), never by what the driver was asked.
#pragma once

#include "platform/core/comm.h"
#include "platform/core/wintypes.h"

#include <string>
#include <string_view>
#include <vector>

enum class EFlowControl { None, RtsCts, XonXoff };

struct SLineSettings {
    DWORD m_dwBaud = 115200;
    BYTE m_nDataBits = 8;
    BYTE m_nParity = NOPARITY;
    BYTE m_nStopBits = ONESTOPBIT;
    EFlowControl m_eFlow = EFlowControl::None;

    bool operator==(const SLineSettings&) const = default;
};

// The rates the line window offers in its list (any other positive rate may be typed).
const std::vector<DWORD>& CommonRates();

// A rate as the command line and the window take it: decimal digits only, 1 to
// 4000000000. False for anything else ("fast", "0", "-9600", "0x2580", "9600 ").
bool ParseRate(std::wstring_view text, DWORD* baud);

// The frame text: data bits 5 to 8, parity n, e, o, m (mark) or s (space) in either
// case, stop bits 1 or 2: "8n1", "7E1", "8N2", "5o1". False for anything else; the
// settings' rate and flow control are left as they are.
bool ParseFrame(std::wstring_view text, SLineSettings* settings);
// The frame in the menus' spelling: "8n1", "7e1", "8n2", "5m1".
std::wstring FrameText(const SLineSettings& settings);

// Flow control by its command-line name ("none", "rtscts", "xonxoff") and by the name
// the window shows ("none", "RTS/CTS", "XON/XOFF").
bool ParseFlowName(std::wstring_view text, EFlowControl* flow);
const wchar_t* FlowName(EFlowControl flow);
const wchar_t* FlowLabel(EFlowControl flow);
// The parity's name in the window: "none", "even", "odd", "mark", "space".
const wchar_t* ParityLabel(BYTE parity);

// Writes the flow control into a port state: RTS/CTS as CTS output flow with RTS
// handshake, XON/XOFF as both directions with DC1 and DC3; "none" clears both and puts
// an RTS left in handshake back to enabled. The other fields stay as they are.
void PutFlow(EFlowControl flow, DCB* dcb);
// The settings a port state reads as.
SLineSettings SettingsOfState(const DCB& dcb);
// True when the two states agree on every field the settings write.
bool SameLineState(const DCB& a, const DCB& b);

// What the port runs otherwise than asked, one sentence each, empty when it runs as
// asked: "asked 115200, running 115384", "RTS/CTS not supported by this adapter",
// "5 data bits not taken: running 8".
std::vector<std::wstring> NotTaken(const SLineSettings& asked, const SLineSettings& running);
