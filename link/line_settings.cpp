// Documented in line_settings.h.
#include "link/line_settings.h"

#include <cwctype>

namespace {

// The largest rate a DWORD holds with room to spare; no driver goes near it.
constexpr unsigned long long kMaxRate = 4000000000ull;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// One row serves three spellings: ParseFrame looks a parity up by its letter, FrameText by its
// code and ParityLabel by its code for the window's word, so a parity added here is known to all
// three at once.
struct SParityRow {
    wchar_t m_ch;  // in the frame text, lower case
    BYTE m_nParity;
    const wchar_t* m_pszLabel;
};
constexpr SParityRow kParities[] = {
    {L'n', NOPARITY, L"none"}, {L'e', EVENPARITY, L"even"},   {L'o', ODDPARITY, L"odd"},
    {L'm', MARKPARITY, L"mark"}, {L's', SPACEPARITY, L"space"},
};

struct SFlowRow {
    EFlowControl m_eFlow;
    const wchar_t* m_pszName;   // the command line's
    const wchar_t* m_pszLabel;  // the window's
};
constexpr SFlowRow kFlows[] = {
    {EFlowControl::None, L"none", L"none"},
    {EFlowControl::RtsCts, L"rtscts", L"RTS/CTS"},
    {EFlowControl::XonXoff, L"xonxoff", L"XON/XOFF"},
};

// Falls back to the first row for a value outside the table, so callers can use the reference
// unchecked. The "none" row has to stay first for that fallback to mean no flow control.
const SFlowRow& FlowRow(EFlowControl flow) {
    for (const SFlowRow& row : kFlows)
        if (row.m_eFlow == flow) return row;
    return kFlows[0];
}

// One sign of a flow control is enough, and hardware is looked at first: a state with both
// fOutxCtsFlow and fOutX set reads as RTS/CTS, one with only fInX set as XON/XOFF.
EFlowControl FlowOfState(const DCB& dcb) {
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) return EFlowControl::RtsCts;
    if (dcb.fOutX || dcb.fInX) return EFlowControl::XonXoff;
    return EFlowControl::None;
}

std::wstring StopText(BYTE stopBits) { return stopBits == TWOSTOPBITS ? L"2 stop bits" : L"1 stop bit"; }

}  // namespace

const std::vector<DWORD>& CommonRates() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static const std::vector<DWORD> kRates = {300,    1200,   2400,   4800,   9600,   19200,   38400,   57600,
                                              115200, 230400, 460800, 500000, 921600, 1000000, 2000000, 3000000};
    return kRates;
}

bool ParseRate(std::wstring_view text, DWORD* baud) {
    // Ten characters at most keep the sum below from overflowing: 9999999999 fits easily in 64
    // bits. Leading zeros count too, so "00000009600" is refused.
    if (text.empty() || text.size() > 10) return false;
    unsigned long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    // The limit lies below 4294967295, the largest DWORD, so the cast after it loses nothing.
    // "4294967296" would otherwise wrap to 0.
    if (value == 0 || value > kMaxRate) return false;
    *baud = static_cast<DWORD>(value);
    return true;
}

bool ParseFrame(std::wstring_view text, SLineSettings* settings) {
    // The length is tested first, which keeps the three indexed reads inside the text.
    if (text.size() != 3 || text[0] < L'5' || text[0] > L'8' || (text[2] != L'1' && text[2] != L'2')) return false;
    wchar_t parity = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[1])));
    for (const SParityRow& row : kParities) {
        // The settings are written only once a row matches, so a refused text such as "8x1" leaves
        // them untouched.
        if (row.m_ch != parity) continue;
        settings->m_nDataBits = static_cast<BYTE>(text[0] - L'0');
        settings->m_nParity = row.m_nParity;
        settings->m_nStopBits = text[2] == L'2' ? TWOSTOPBITS : ONESTOPBIT;
        return true;
    }
    return false;
}

std::wstring FrameText(const SLineSettings& settings) {
    std::wstring text(1, static_cast<wchar_t>(L'0' + settings.m_nDataBits));
    // A parity outside the table shows as "?", giving for example "8?1", which ParseFrame does not
    // read back.
    wchar_t parity = L'?';
    for (const SParityRow& row : kParities)
        if (row.m_nParity == settings.m_nParity) parity = row.m_ch;
    text += parity;
    text += settings.m_nStopBits == TWOSTOPBITS ? L'2' : L'1';
    return text;
}

// The match is exact, case included: "rtscts" is found, "RTSCTS" is not, and on false the caller's
// value keeps what it had.
bool ParseFlowName(std::wstring_view text, EFlowControl* flow) {
    for (const SFlowRow& row : kFlows) {
        if (text != row.m_pszName) continue;
        *flow = row.m_eFlow;
        return true;
    }
    return false;
}

const wchar_t* FlowName(EFlowControl flow) { return FlowRow(flow).m_pszName; }
const wchar_t* FlowLabel(EFlowControl flow) { return FlowRow(flow).m_pszLabel; }

const wchar_t* ParityLabel(BYTE parity) {
    for (const SParityRow& row : kParities)
        if (row.m_nParity == parity) return row.m_pszLabel;
    return L"?";
}

void PutFlow(EFlowControl flow, DCB* dcb) {
    bool hardware = flow == EFlowControl::RtsCts;
    bool software = flow == EFlowControl::XonXoff;
    dcb->fOutxCtsFlow = hardware ? 1 : 0;
    if (hardware) {
        dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else if (dcb->fRtsControl == RTS_CONTROL_HANDSHAKE) {
        // A handshake left behind would make FlowOfState read the state as RTS/CTS again. Any
        // other RTS mode, such as disabled, is kept.
        dcb->fRtsControl = RTS_CONTROL_ENABLE;
    }
    dcb->fOutX = software ? 1 : 0;
    dcb->fInX = software ? 1 : 0;
    if (software) {
        dcb->XonChar = kXon;
        dcb->XoffChar = kXoff;
    }
}

SLineSettings SettingsOfState(const DCB& dcb) {
    SLineSettings settings;
    settings.m_dwBaud = dcb.BaudRate;
    settings.m_nDataBits = dcb.ByteSize;
    settings.m_nParity = dcb.Parity;
    settings.m_nStopBits = dcb.StopBits;
    settings.m_eFlow = FlowOfState(dcb);
    return settings;
}

// The settings alone are too coarse here: RTS enabled and RTS disabled both read as no flow
// control, and fOutX alone reads the same as fOutX with fInX. The raw fields tell such states
// apart.
bool SameLineState(const DCB& a, const DCB& b) {
    return SettingsOfState(a) == SettingsOfState(b) && a.fRtsControl == b.fRtsControl && a.fOutX == b.fOutX &&
           a.fInX == b.fInX;
}

std::vector<std::wstring> NotTaken(const SLineSettings& asked, const SLineSettings& running) {
    std::vector<std::wstring> notes;
    if (asked.m_dwBaud != running.m_dwBaud)
        notes.push_back(L"asked " + std::to_wstring(asked.m_dwBaud) + L", running " + std::to_wstring(running.m_dwBaud));
    if (asked.m_nDataBits != running.m_nDataBits)
        notes.push_back(std::to_wstring(asked.m_nDataBits) + L" data bits not taken: running " +
                        std::to_wstring(running.m_nDataBits));
    if (asked.m_nParity != running.m_nParity)
        notes.push_back(std::wstring(ParityLabel(asked.m_nParity)) + L" parity not taken: running " +
                        ParityLabel(running.m_nParity));
    if (asked.m_nStopBits != running.m_nStopBits)
        notes.push_back(StopText(asked.m_nStopBits) + L" not taken: running " + StopText(running.m_nStopBits));
    if (asked.m_eFlow != running.m_eFlow) {
        // With "none" asked, the flow control still running is what needs naming; otherwise the
        // one asked for is named, even if a different one runs.
        if (asked.m_eFlow == EFlowControl::None)
            notes.push_back(std::wstring(L"flow control stays ") + FlowLabel(running.m_eFlow));
        else
            notes.push_back(std::wstring(FlowLabel(asked.m_eFlow)) + L" not supported by this adapter");
    }
    return notes;
}
