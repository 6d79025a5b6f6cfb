// Documented in comport.h.
#include "platform/net/comport.h"

namespace wl::net {

namespace {

// NOTIFY-MODEMSTATE: each line's delta bit and level bit, and the event it is. The levels
// are the MS_* bits themselves (CTS 0x10, DSR 0x20, RI 0x40, RLSD 0x80). RI's delta bit is
// the trailing edge detector: a ring is one event, when RI goes off.
struct SModemRow {
    BYTE m_byDelta;
    DWORD m_dwLevel;
    DWORD m_dwEvent;
};
constexpr SModemRow kModemRows[] = {
    {0x01, MS_CTS_ON, EV_CTS},
    {0x02, MS_DSR_ON, EV_DSR},
    {0x08, MS_RLSD_ON, EV_RLSD},
};
constexpr BYTE kTrailingEdgeRing = 0x04;

// NOTIFY-LINESTATE bits and the events they are.
struct SLineRow {
    BYTE m_byBit;
    DWORD m_dwEvent;
};
constexpr SLineRow kLineRows[] = {
    {0x02, EV_ERR},    // overrun
    {0x04, EV_ERR},    // parity error
    {0x08, EV_ERR},    // framing error
    {0x10, EV_BREAK},  // break detected
};
constexpr BYTE kShiftRegisterEmpty = 0x40;

constexpr BYTE kKnownOptions[] = {kOptBinary, kOptSuppressGoAhead, kOptComPort};

}  // namespace

std::size_t CComPortSession::Known(BYTE option) {
    for (std::size_t i = 0; i < KnownCount; ++i)
        if (kKnownOptions[i] == option) return i;
    return KnownCount;
}

void CComPortSession::Begin(std::vector<BYTE>* out) {
    // BINARY and SUPPRESS-GO-AHEAD both ways; COM-PORT-OPTION on the console's side, as a
    // client of RFC 2217 does.
    for (std::size_t i = 0; i < KnownCount; ++i) {
        EncodeNegotiation(kWill, kKnownOptions[i], out);
        m_local[i] = EOption::Asked;
    }
    for (std::size_t i : {KnownBinary, KnownSga}) {
        EncodeNegotiation(kDo, kKnownOptions[i], out);
        m_remote[i] = EOption::Asked;
    }
}

void CComPortSession::Feed(const BYTE* in, std::size_t length, std::vector<BYTE>* data, std::vector<BYTE>* out) {
    m_out = out;
    m_parser.Feed(in, length, data, *this);
    m_out = nullptr;
}

void CComPortSession::OnNegotiation(BYTE verb, BYTE option) {
    ++m_negotiations;
    std::size_t known = Known(option);
    bool local = verb == kDo || verb == kDont;   // about the console's side
    bool yes = verb == kDo || verb == kWill;
    BYTE agree = local ? kWill : kDo;
    BYTE refuse = local ? kWont : kDont;
    if (known == KnownCount) {
        // Unknown options are refused; a refusal of one needs no answer.
        if (yes) EncodeNegotiation(refuse, option, m_out);
        return;
    }
    EOption& side = local ? m_local[known] : m_remote[known];
    if (yes) {
        if (side == EOption::On) return;
        // The server's DO answers the console's WILL; a request of its own is agreed to.
        if (side != EOption::Asked) EncodeNegotiation(agree, option, m_out);
        side = EOption::On;
    } else {
        if (side == EOption::On) EncodeNegotiation(refuse, option, m_out);
        if (side == EOption::Off || side == EOption::Refused) return;
        side = EOption::Refused;
    }
}

void CComPortSession::OnSubnegotiation(const BYTE* body, std::size_t length) {
    if (length < 2 || body[0] != kOptComPort) return;
    BYTE code = body[1];
    if (code < kServerOffset || code >= kServerOffset + CommandCount) return;
    OnAnswer(static_cast<BYTE>(code - kServerOffset), body + 2, length - 2);
}

void CComPortSession::OnAnswer(BYTE command, const BYTE* value, std::size_t length) {
    if (command == CommandFlowControlSuspend || command == CommandFlowControlResume) {
        m_suspended = command == CommandFlowControlSuspend;
        ++m_answers[command];
        return;
    }
    if (command == CommandSignature || command == CommandPurgeData) {
        ++m_answers[command];
        return;
    }
    if (command == CommandSetBaudRate) {
        if (length < 4) return;
        m_state.m_dwBaud = (DWORD{value[0]} << 24) | (DWORD{value[1]} << 16) | (DWORD{value[2]} << 8) | value[3];
        ++m_answers[command];
        return;
    }
    if (length < 1) return;
    BYTE v = value[0];
    switch (command) {
    case CommandSetDataSize: m_state.m_byDataSize = v; break;
    case CommandSetParity: m_state.m_byParity = v; break;
    case CommandSetStopSize: m_state.m_byStopSize = v; break;
    case CommandSetControl: OnControlAnswer(v); break;
    case CommandNotifyLineState: OnLineState(v); break;
    case CommandNotifyModemState: OnModemState(v); break;
    default: break;  // the masks' answers carry nothing the console keeps
    }
    ++m_answers[command];
}

void CComPortSession::OnControlAnswer(BYTE value) {
    switch (value) {
    case ControlNoFlow:
    case ControlXonXoff:
    case ControlHardwareFlow:
        m_state.m_byFlow = value;
        ++m_flowAnswers;
        break;
    case ControlBreakOn:
    case ControlBreakOff: m_state.m_byBreakState = value; break;
    case ControlDtrOn:
    case ControlDtrOff: m_state.m_byDtr = value; break;
    case ControlRtsOn:
    case ControlRtsOff: m_state.m_byRts = value; break;
    default: break;
    }
}

void CComPortSession::OnModemState(BYTE state) {
    DWORD levels = state & 0xF0;
    DWORD before = m_modem;
    for (const SModemRow& row : kModemRows) {
        bool moved = (state & row.m_byDelta) || (m_modemKnown && ((levels ^ before) & row.m_dwLevel));
        if (moved) m_events |= row.m_dwEvent;
    }
    bool ringEnded = (state & kTrailingEdgeRing) || (m_modemKnown && (before & MS_RING_ON));
    if (ringEnded && !(levels & MS_RING_ON)) m_events |= EV_RING;
    m_modem = levels;
    m_modemKnown = true;
}

void CComPortSession::OnLineState(BYTE state) {
    for (const SLineRow& row : kLineRows)
        if (state & row.m_byBit) m_events |= row.m_dwEvent;
    if (state & kShiftRegisterEmpty) ++m_txEmpties;
}

void CComPortSession::Command(BYTE command, const BYTE* value, std::size_t length, std::vector<BYTE>* out) {
    BYTE body[2 + 4] = {kOptComPort, command};
    std::size_t n = 2;
    for (std::size_t i = 0; i < length && n < sizeof body; ++i) body[n++] = value[i];
    EncodeSubnegotiation(body[0], body + 1, n - 1, out);
}

void CComPortSession::CommandDword(BYTE command, DWORD value, std::vector<BYTE>* out) {
    BYTE bytes[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8),
                     static_cast<BYTE>(value)};
    Command(command, bytes, 4, out);
}

}  // namespace wl::net
