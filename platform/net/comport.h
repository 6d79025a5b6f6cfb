// The client side of Telnet's Com Port Control option (RFC 2217) over the parser of
// telnet.h: the option negotiation the console takes part in, the commands it sends and
// what it learns from the server's answers and notifications. Pure code: replies are
// appended to an output vector the port device sends, and the fuzz target reaches all of
// it with arbitrary server bytes.
//
// The console asks for BINARY both ways, SUPPRESS-GO-AHEAD both ways and offers
// COM-PORT-OPTION; it refuses every other option (WONT for a DO, DONT for a WILL) and
// answers a request only when it changes an option's state, so that two parties cannot
// loop. The server's answers to the set commands are the state in force.
#pragma once

#include "platform/core/comm.h"
#include "platform/net/telnet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wl::net {

// The client's command codes; the server answers and notifies with the same plus 100.
enum EComPortCommand : BYTE {
    CommandSignature = 0,
    CommandSetBaudRate = 1,
    CommandSetDataSize = 2,
    CommandSetParity = 3,
    CommandSetStopSize = 4,
    CommandSetControl = 5,
    CommandNotifyLineState = 6,
    CommandNotifyModemState = 7,
    CommandFlowControlSuspend = 8,
    CommandFlowControlResume = 9,
    CommandSetLineStateMask = 10,
    CommandSetModemStateMask = 11,
    CommandPurgeData = 12,
    CommandCount = 13,
};
inline constexpr BYTE kServerOffset = 100;

// SET-CONTROL values.
enum EControl : BYTE {
    ControlAskFlow = 0,
    ControlNoFlow = 1,
    ControlXonXoff = 2,
    ControlHardwareFlow = 3,
    ControlBreakOn = 5,
    ControlBreakOff = 6,
    ControlDtrOn = 8,
    ControlDtrOff = 9,
    ControlRtsOn = 11,
    ControlRtsOff = 12,
};

// The line-state bits the console asks to hear of: overrun, parity and framing errors and
// break. Not the transmit shift register's emptiness: the transmit-empty event is the
// console's own store of bytes to send having gone to TCP, which is what the transmit pump
// waits for; a server's word on its UART would come once per burst and tell it nothing.
inline constexpr BYTE kLineStateMask = 0x1E;
// Every modem-state bit: the deltas and the levels.
inline constexpr BYTE kModemStateMask = 0xFF;

// The state one negotiation of an option has reached, for one side.
enum class EOption : BYTE { Off, Asked, On, Refused };

// The settings as the server last answered them; 0 where it has not answered.
struct SComPortState {
    DWORD m_dwBaud = 0;
    BYTE m_byDataSize = 0;
    BYTE m_byParity = 0;    // RFC 2217's code: 1 none, 2 odd, 3 even, 4 mark, 5 space
    BYTE m_byStopSize = 0;  // 1 one, 2 two, 3 one and a half
    BYTE m_byFlow = 0;      // ControlNoFlow, ControlXonXoff or ControlHardwareFlow
    BYTE m_byDtr = 0;       // ControlDtrOn or ControlDtrOff
    BYTE m_byRts = 0;
    BYTE m_byBreakState = 0;
};

class CComPortSession final : private CTelnetSink {
public:
    // The opening requests.
    void Begin(std::vector<BYTE>* out);
    // Parses what the server sent: data to *data, replies to *out.
    void Feed(const BYTE* in, std::size_t length, std::vector<BYTE>* data, std::vector<BYTE>* out);

    // One com-port command with its value, in network order.
    static void Command(BYTE command, const BYTE* value, std::size_t length, std::vector<BYTE>* out);
    static void CommandByte(BYTE command, BYTE value, std::vector<BYTE>* out) { Command(command, &value, 1, out); }
    static void CommandDword(BYTE command, DWORD value, std::vector<BYTE>* out);

    // Whether the server has taken up the com-port option (a DO for the console's WILL,
    // or a WILL of its own, as some servers send), or refused it.
    bool ComPortAgreed() const { return m_local[KnownComPort] == EOption::On || m_remote[KnownComPort] == EOption::On; }
    bool ComPortRefused() const {
        return m_local[KnownComPort] == EOption::Refused && m_remote[KnownComPort] != EOption::On;
    }
    // Whether the server has sent anything of Telnet at all.
    bool Negotiated() const { return m_negotiations > 0; }

    const SComPortState& State() const { return m_state; }
    // How many answers to each command have come; SET-CONTROL's by what they answer.
    unsigned Answers(BYTE command) const { return command < CommandCount ? m_answers[command] : 0; }
    unsigned FlowAnswers() const { return m_flowAnswers; }
    // The modem lines' levels (MS_* bits) and the line events found since the last take.
    DWORD ModemStatus() const { return m_modem; }
    DWORD TakeEvents() {
        DWORD events = m_events;
        m_events = 0;
        return events;
    }
    // The server asked the console to hold its data (FLOWCONTROL-SUSPEND until RESUME).
    bool Suspended() const { return m_suspended; }
    // How many times a server reported its transmit shift register empty (unasked).
    unsigned TransmitEmpties() const { return m_txEmpties; }
    const CTelnetParser& Parser() const { return m_parser; }

private:
    // The options the console knows, in the tables' order.
    enum EKnown : std::size_t { KnownBinary, KnownSga, KnownComPort, KnownCount };
    static std::size_t Known(BYTE option);
    void OnNegotiation(BYTE verb, BYTE option) override;
    void OnSubnegotiation(const BYTE* body, std::size_t length) override;
    void OnAnswer(BYTE command, const BYTE* value, std::size_t length);
    void OnControlAnswer(BYTE value);
    void OnModemState(BYTE state);
    void OnLineState(BYTE state);

    CTelnetParser m_parser;
    std::vector<BYTE>* m_out = nullptr;  // the replies of the Feed under way
    std::array<EOption, KnownCount> m_local{};   // the console's side (WILL)
    std::array<EOption, KnownCount> m_remote{};  // the server's side (DO)
    unsigned m_negotiations = 0;
    SComPortState m_state;
    std::array<unsigned, CommandCount> m_answers{};
    unsigned m_flowAnswers = 0;
    DWORD m_modem = 0;
    bool m_modemKnown = false;
    DWORD m_events = 0;
    bool m_suspended = false;
    unsigned m_txEmpties = 0;
};

}  // namespace wl::net
