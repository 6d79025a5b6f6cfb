// The GSM modem of the virtual board: its command line, its command table and its lines.
#include "platform/virtual/virtualmodem.h"

#include "platform/core/comm.h"

#include <utility>

namespace wl {

namespace {

constexpr BYTE kCarriageReturn = 0x0D;
constexpr BYTE kBackspace = 0x08;

struct CommandRow {
    std::string_view m_strName;
    bool m_bTakesArgument;
    EAtCommand m_eCommand;
    int m_nRow;
};

// The command set. A row that takes an argument matches every line that starts with its
// name; the others match their name alone.
constexpr CommandRow kCommands[] = {
    {"", false, EAtCommand::Attention, -1},
    {"I", false, EAtCommand::Fixed, 0},
    {"I0", false, EAtCommand::Fixed, 0},
    {"+CGMI", false, EAtCommand::Fixed, 1},
    {"+CGMM", false, EAtCommand::Fixed, 2},
    {"+CGSN", false, EAtCommand::Fixed, 3},
    {"+CPIN?", false, EAtCommand::Fixed, 4},
    {"E", false, EAtCommand::EchoOff, -1},
    {"E0", false, EAtCommand::EchoOff, -1},
    {"E1", false, EAtCommand::EchoOn, -1},
    {"+CSQ", false, EAtCommand::Network, 0},
    {"+CREG?", false, EAtCommand::Network, 1},
    {"+COPS?", false, EAtCommand::Network, 2},
    {"+CFUN?", false, EAtCommand::FunctionQuery, -1},
    {"+CFUN=", true, EAtCommand::FunctionSet, -1},
    {"D", true, EAtCommand::Dial, -1},
    {"A", false, EAtCommand::Answer, -1},
    {"H", false, EAtCommand::HangUp, -1},
    {"H0", false, EAtCommand::HangUp, -1},
    {"Z", false, EAtCommand::Reset, -1},
    {"Z0", false, EAtCommand::Reset, -1},
    {"+WRING", false, EAtCommand::Ring, -1},
};

// Identity and SIM answers, which never change. The serial number is a well-formed IMEI
// (its last digit is the check digit) that belongs to no real handset.
constexpr std::string_view kFixedAnswers[] = {
    "WRENLINE VGM1\r\nREVISION 01.00",
    "WRENLINE",
    "VGM1",
    "490154203237518",
    "+CPIN: READY",
};

struct NetworkAnswer {
    std::string_view m_strRadioOn;
    std::string_view m_strRadioOff;
};

// The network as the modem reports it: registered at home with a fair signal while the
// radio is on; unregistered, no operator and no signal while it is off.
constexpr NetworkAnswer kNetworkAnswers[] = {
    {"+CSQ: 18,99", "+CSQ: 99,99"},
    {"+CREG: 0,1", "+CREG: 0,0"},
    {"+COPS: 0,0,\"WRENLINE NET\"", "+COPS: 0"},
};

struct LineEventRow {
    DWORD m_dwStatusBit;
    DWORD m_dwEventBit;
    bool m_bFallingOnly;
};

// Which change of a modem line raises which event: every change of CTS, DSR and DCD, and
// each fall of RI, one event per ring pulse at its trailing edge, as the board's 16550
// UART reports a ring (and the host driver does on every adapter). The rise shows in the
// modem status read for the RING text's receive event, so both edges of a pulse reach
// the line's reader.
constexpr LineEventRow kLineEvents[] = {
    {MS_CTS_ON, EV_CTS, false},
    {MS_DSR_ON, EV_DSR, false},
    {MS_RLSD_ON, EV_RLSD, false},
    {MS_RING_ON, EV_RING, true},
};

bool IsDialCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == ',' || c == 'T' || c == 'P' ||
           c == 'W';
}

char ToUpper(BYTE byte) {
    return static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The command line.

bool CAtLineBuffer::Feed(BYTE byte) {
    switch (m_eState) {
    case EState::Idle:
        if (byte == 'A' || byte == 'a') m_eState = EState::GotA;
        return false;
    case EState::GotA:
        if (byte == 'T' || byte == 't') {
            m_eState = EState::InLine;
            m_strLine.clear();
            m_bOverflow = false;
            m_bBadByte = false;
        } else if (byte != 'A' && byte != 'a') {
            m_eState = EState::Idle;
        }
        return false;
    case EState::InLine:
        break;
    }
    if (byte == kCarriageReturn) {
        m_eState = EState::Idle;
        return true;
    }
    if (byte == kBackspace) {
        if (!m_strLine.empty()) m_strLine.pop_back();
    } else if (byte == 0 || byte > 0x7F) {
        m_bBadByte = true;
    } else if (byte > ' ' && byte < 0x7F) {
        if (m_strLine.size() < kLineCapacity)
            m_strLine.push_back(ToUpper(byte));
        else
            m_bOverflow = true;
    }
    // Spaces, DEL and the remaining control bytes carry no meaning in a command line.
    return false;
}

void CAtLineBuffer::Clear() {
    m_eState = EState::Idle;
    m_strLine.clear();
    m_bOverflow = false;
    m_bBadByte = false;
}

AtCommandMatch MatchAtCommand(std::string_view line) {
    for (const CommandRow& row : kCommands) {
        bool match = row.m_bTakesArgument ? line.starts_with(row.m_strName) : line == row.m_strName;
        if (match) return {row.m_eCommand, line.substr(row.m_strName.size()), row.m_nRow};
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// The modem.

CModemCore::CModemCore() { UpdateLines(); }

void CModemCore::ResetState() {
    m_bEcho = true;
    m_bRadio = true;
    m_bRi = false;
    m_eCall = ECall::Idle;
    m_nRings = 0;
    m_line.Clear();
}

void CModemCore::Receive(const BYTE* bytes, std::size_t count, ModemTime now) {
    Advance(now);
    // Without power, or while the terminal holds its line in break, no character arrives.
    if (!m_bPowered || m_bBreak) return;
    for (std::size_t i = 0; i < count; ++i) {
        if (m_bEcho) m_strOutput.push_back(static_cast<char>(bytes[i]));
        if (m_line.Feed(bytes[i])) OnCommandLine(now);
    }
}

void CModemCore::OnCommandLine(ModemTime now) {
    if (m_line.IsBad()) {
        SendLine("ERROR");
        return;
    }
    AtCommandMatch match = MatchAtCommand(m_line.Line());
    switch (match.m_eCommand) {
    case EAtCommand::Attention:
        SendLine("OK");
        break;
    case EAtCommand::Fixed:
        SendLine(kFixedAnswers[match.m_nRow]);
        SendLine("OK");
        break;
    case EAtCommand::EchoOff:
    case EAtCommand::EchoOn:
        m_bEcho = match.m_eCommand == EAtCommand::EchoOn;
        SendLine("OK");
        break;
    case EAtCommand::Network: {
        const NetworkAnswer& answer = kNetworkAnswers[match.m_nRow];
        SendLine(m_bRadio ? answer.m_strRadioOn : answer.m_strRadioOff);
        SendLine("OK");
        break;
    }
    case EAtCommand::FunctionQuery:
        SendLine(m_bRadio ? "+CFUN: 1" : "+CFUN: 0");
        SendLine("OK");
        break;
    case EAtCommand::FunctionSet:
        OnFunctionSet(match.m_strArgument);
        break;
    case EAtCommand::Dial:
        OnDial(match.m_strArgument);
        break;
    case EAtCommand::Answer:
        OnAnswer();
        break;
    case EAtCommand::HangUp:
        EndCall(false);
        SendLine("OK");
        break;
    case EAtCommand::Reset:
        EndCall(false);
        m_bEcho = true;
        SendLine("OK");
        break;
    case EAtCommand::Ring:
        OnRing(now);
        break;
    case EAtCommand::Unknown:
        SendLine("ERROR");
        break;
    }
}

void CModemCore::OnFunctionSet(std::string_view argument) {
    if (argument != "0" && argument != "1") {
        SendLine("ERROR");
        return;
    }
    m_bRadio = argument == "1";
    if (!m_bRadio) EndCall(true);
    SendLine("OK");
}

// ATD<number>; places a voice call, which the virtual network connects at once. A data
// call (no semicolon) finds no data service and a call without radio no network: both end
// in NO CARRIER, as a real modem reports a call that did not come up.
void CModemCore::OnDial(std::string_view argument) {
    bool voice = argument.ends_with(';');
    std::string_view number = voice ? argument.substr(0, argument.size() - 1) : argument;
    bool digits = false;
    for (char c : number) {
        if (!IsDialCharacter(c)) {
            SendLine("ERROR");
            return;
        }
        digits = digits || (c >= '0' && c <= '9');
    }
    if (!digits || m_eCall != ECall::Idle) {
        SendLine("ERROR");
        return;
    }
    if (!voice || !m_bRadio) {
        SendLine("NO CARRIER");
        return;
    }
    SendLine("OK");
    m_eCall = ECall::Up;
    UpdateLines();
}

void CModemCore::OnAnswer() {
    if (m_eCall != ECall::Ringing) {
        SendLine("NO CARRIER");
        return;
    }
    m_eCall = ECall::Up;
    m_bRi = false;
    SendLine("OK");
    UpdateLines();
}

// The engineer's way to make the modem ring on demand: the virtual network places an
// incoming call, which rings at once and then on the ring timer.
void CModemCore::OnRing(ModemTime now) {
    if (!m_bRadio || m_eCall != ECall::Idle) {
        SendLine("ERROR");
        return;
    }
    SendLine("OK");
    m_eCall = ECall::Ringing;
    m_nRings = 0;
    SoundRing(now);
}

// One ring: the RING text and the start of an RI pulse. The next step is timed from the
// moment this ring was due, so a late Advance keeps the cadence.
void CModemCore::SoundRing(ModemTime at) {
    SendLine("RING");
    m_bRi = true;
    ++m_nRings;
    m_tNextRingStep = at + kRiPulse;
    UpdateLines();
}

void CModemCore::Advance(ModemTime now) {
    RaiseDueLines(now);
    while (m_eCall == ECall::Ringing && m_tNextRingStep <= now) {
        if (m_bRi) {
            m_bRi = false;
            m_tNextRingStep += kRingPeriod - kRiPulse;
            UpdateLines();
        } else if (m_nRings >= kRingsPerCall) {
            m_eCall = ECall::Idle;
        } else {
            SoundRing(m_tNextRingStep);
        }
    }
}

std::optional<ModemTime> CModemCore::NextDeadline() const {
    std::optional<ModemTime> next;
    for (const std::optional<ModemTime>& due : {m_tDsrDue, m_tCtsDue})
        if (due && (!next || *due < *next)) next = due;
    if (m_eCall == ECall::Ringing && (!next || m_tNextRingStep < *next)) next = m_tNextRingStep;
    return next;
}

void CModemCore::FollowLine(bool bOn, bool* pUp, std::optional<ModemTime>* pDue, ModemTime now) {
    if (!bOn) {
        // A fall is answered at once; a rise still on its way is called off.
        pDue->reset();
        *pUp = false;
    } else if (!*pUp && !*pDue) {
        *pDue = now + kAnswerDelay;
    }
}

void CModemCore::RaiseDueLines(ModemTime now) {
    bool raised = false;
    for (auto [due, up] : {std::pair{&m_tDsrDue, &m_bDsrUp}, std::pair{&m_tCtsDue, &m_bCtsUp}}) {
        if (!*due || **due > now) continue;
        due->reset();
        *up = true;
        raised = true;
    }
    if (raised) UpdateLines();
}

void CModemCore::EndCall(bool bReport) {
    if (m_eCall == ECall::Up && bReport) SendLine("NO CARRIER");
    m_eCall = ECall::Idle;
    m_bRi = false;
    UpdateLines();
}

void CModemCore::SetDtr(bool bOn, ModemTime now) {
    Advance(now);
    bool dropped = m_bDtr && !bOn;
    m_bDtr = bOn;
    if (dropped && m_bPowered && m_eCall == ECall::Up) EndCall(true);
    FollowLine(bOn && m_bPowered, &m_bDsrUp, &m_tDsrDue, now);
    UpdateLines();
}

void CModemCore::SetRts(bool bOn, ModemTime now) {
    Advance(now);
    m_bRts = bOn;
    FollowLine(bOn && m_bPowered, &m_bCtsUp, &m_tCtsDue, now);
    UpdateLines();
}

void CModemCore::SetBreak(bool bOn, ModemTime now) {
    Advance(now);
    if (bOn == m_bBreak) return;
    m_bBreak = bOn;
    if (!m_bPowered) return;
    // A break garbles whatever the modem was reading; once it ends, the modem answers
    // with a break of its own, so the terminal sees that its break arrived.
    if (bOn)
        m_line.Clear();
    else
        m_dwEvents |= EV_BREAK;
}

void CModemCore::SetPowered(bool bOn, ModemTime now) {
    Advance(now);
    if (bOn == m_bPowered) return;
    m_bPowered = bOn;
    ResetState();
    // Powered again, the modem answers the lines the terminal holds up as at a rise.
    FollowLine(false, &m_bDsrUp, &m_tDsrDue, now);
    FollowLine(false, &m_bCtsUp, &m_tCtsDue, now);
    FollowLine(bOn && m_bDtr, &m_bDsrUp, &m_tDsrDue, now);
    FollowLine(bOn && m_bRts, &m_bCtsUp, &m_tCtsDue, now);
    UpdateLines();
}

void CModemCore::SetRadio(bool bOn, ModemTime now) {
    Advance(now);
    if (!m_bPowered) return;
    m_bRadio = bOn;
    if (!bOn) EndCall(true);
}

// Information texts and result codes share one frame in the modem's verbose form.
void CModemCore::SendLine(std::string_view text) {
    m_strOutput += "\r\n";
    m_strOutput += text;
    m_strOutput += "\r\n";
}

void CModemCore::UpdateLines() {
    DWORD status = 0;
    if (m_bPowered) {
        if (m_bDsrUp) status |= MS_DSR_ON;
        if (m_bCtsUp) status |= MS_CTS_ON;
        if (m_eCall == ECall::Up) status |= MS_RLSD_ON;
        if (m_bRi) status |= MS_RING_ON;
    }
    DWORD changed = status ^ m_dwStatus;
    for (const LineEventRow& row : kLineEvents) {
        if ((changed & row.m_dwStatusBit) == 0) continue;
        if (row.m_bFallingOnly && (status & row.m_dwStatusBit) != 0) continue;
        m_dwEvents |= row.m_dwEventBit;
    }
    m_dwStatus = status;
}

std::string CModemCore::TakeOutput() {
    std::string output;
    output.swap(m_strOutput);
    return output;
}

DWORD CModemCore::TakeLineEvents() {
    DWORD events = m_dwEvents;
    m_dwEvents = 0;
    return events;
}

}  // namespace wl
