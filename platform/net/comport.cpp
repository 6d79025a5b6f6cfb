// Documented in comport.h.
#include "platform/net/comport.h"

namespace wl::net {

namespace {

// NOTIFY-MODEMSTATE: each line's delta bit and level bit, and the event it is. The levels
// are the MS_* bits themselves (CTS 0x10, DSR 0x20, RI 0x40, RLSD 0x80). RI's delta bit is
// the trailing edge detector: a ring is one event, when RI goes off.
struct ModemRow {
    BYTE delta;
    DWORD level;
    DWORD event;
};
constexpr ModemRow kModemRows[] = {
    {0x01, MS_CTS_ON, EV_CTS},
    {0x02, MS_DSR_ON, EV_DSR},
    {0x08, MS_RLSD_ON, EV_RLSD},
};
constexpr BYTE kTrailingEdgeRing = 0x04;

// NOTIFY-LINESTATE bits and the events they are.
struct LineRow {
    BYTE bit;
    DWORD event;
};
constexpr LineRow kLineRows[] = {
    {0x02, EV_ERR},    // overrun
    {0x04, EV_ERR},    // parity error
    {0x08, EV_ERR},    // framing error
    {0x10, EV_BREAK},  // break detected
};
constexpr BYTE kShiftRegisterEmpty = 0x40;

constexpr BYTE kKnownOptions[] = {kOptBinary, kOptSuppressGoAhead, kOptComPort};

}  // namespace

std::size_t ComPortSession::Known(BYTE option) {
    for (std::size_t i = 0; i < kKnown; ++i)
        if (kKnownOptions[i] == option) return i;
    return kKnown;
}

void ComPortSession::Begin(std::vector<BYTE>* out) {
    // BINARY and SUPPRESS-GO-AHEAD both ways; COM-PORT-OPTION on the console's side, as a
    // client of RFC 2217 does.
    for (std::size_t i = 0; i < kKnown; ++i) {
        EncodeNegotiation(kWill, kKnownOptions[i], out);
        m_local[i] = EOption::Asked;
    }
    for (std::size_t i : {kBinary, kSga}) {
        EncodeNegotiation(kDo, kKnownOptions[i], out);
        m_remote[i] = EOption::Asked;
    }
}

void ComPortSession::Feed(const BYTE* in, std::size_t length, std::vector<BYTE>* data, std::vector<BYTE>* out) {
    m_out = out;
    m_parser.Feed(in, length, data, *this);
    m_out = nullptr;
}

void ComPortSession::OnNegotiation(BYTE verb, BYTE option) {
    ++m_negotiations;
    std::size_t known = Known(option);
    bool local = verb == kDo || verb == kDont;   // about the console's side
    bool yes = verb == kDo || verb == kWill;
    BYTE agree = local ? kWill : kDo;
    BYTE refuse = local ? kWont : kDont;
    if (known == kKnown) {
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

void ComPortSession::OnSubnegotiation(const BYTE* body, std::size_t length) {
    if (length < 2 || body[0] != kOptComPort) return;
    BYTE code = body[1];
    if (code < kServerOffset || code >= kServerOffset + kComPortCommands) return;
    OnAnswer(static_cast<BYTE>(code - kServerOffset), body + 2, length - 2);
}

void ComPortSession::OnAnswer(BYTE command, const BYTE* value, std::size_t length) {
    if (command == kFlowControlSuspend || command == kFlowControlResume) {
        m_suspended = command == kFlowControlSuspend;
        ++m_answers[command];
        return;
    }
    if (command == kSignature || command == kPurgeData) {
        ++m_answers[command];
        return;
    }
    if (command == kSetBaudRate) {
        if (length < 4) return;
        m_state.baud = (DWORD{value[0]} << 24) | (DWORD{value[1]} << 16) | (DWORD{value[2]} << 8) | value[3];
        ++m_answers[command];
        return;
    }
    if (length < 1) return;
    BYTE v = value[0];
    switch (command) {
    case kSetDataSize: m_state.dataSize = v; break;
    case kSetParity: m_state.parity = v; break;
    case kSetStopSize: m_state.stopSize = v; break;
    case kSetControl: OnControlAnswer(v); break;
    case kNotifyLineState: OnLineState(v); break;
    case kNotifyModemState: OnModemState(v); break;
    default: break;  // the masks' answers carry nothing the console keeps
    }
    ++m_answers[command];
}

void ComPortSession::OnControlAnswer(BYTE value) {
    switch (value) {
    case kControlNoFlow:
    case kControlXonXoff:
    case kControlHardwareFlow:
        m_state.flow = value;
        ++m_flowAnswers;
        break;
    case kControlBreakOn:
    case kControlBreakOff: m_state.breakState = value; break;
    case kControlDtrOn:
    case kControlDtrOff: m_state.dtr = value; break;
    case kControlRtsOn:
    case kControlRtsOff: m_state.rts = value; break;
    default: break;
    }
}

void ComPortSession::OnModemState(BYTE state) {
    DWORD levels = state & 0xF0;
    DWORD before = m_modem;
    for (const ModemRow& row : kModemRows) {
        bool moved = (state & row.delta) || (m_modemKnown && ((levels ^ before) & row.level));
        if (moved) m_events |= row.event;
    }
    bool ringEnded = (state & kTrailingEdgeRing) || (m_modemKnown && (before & MS_RING_ON));
    if (ringEnded && !(levels & MS_RING_ON)) m_events |= EV_RING;
    m_modem = levels;
    m_modemKnown = true;
}

void ComPortSession::OnLineState(BYTE state) {
    for (const LineRow& row : kLineRows)
        if (state & row.bit) m_events |= row.event;
    if (state & kShiftRegisterEmpty) ++m_txEmpties;
}

void ComPortSession::Command(BYTE command, const BYTE* value, std::size_t length, std::vector<BYTE>* out) {
    BYTE body[2 + 4] = {kOptComPort, command};
    std::size_t n = 2;
    for (std::size_t i = 0; i < length && n < sizeof body; ++i) body[n++] = value[i];
    EncodeSubnegotiation(body[0], body + 1, n - 1, out);
}

void ComPortSession::CommandDword(BYTE command, DWORD value, std::vector<BYTE>* out) {
    BYTE bytes[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8),
                     static_cast<BYTE>(value)};
    Command(command, bytes, 4, out);
}

}  // namespace wl::net
