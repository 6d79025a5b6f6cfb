// Private to the platform: the GSM modem of the virtual board, as the modem itself sees
// its serial line.
//
// CModemCore is the modem and nothing else: no lock, no thread and no clock of its own.
// Its caller serialises the calls and gives it the time with each one, so a test or a
// fuzzer can drive it with a made-up clock; the virtual board's UART (virtualboard.cpp)
// does both for the program. What the modem sends to the terminal collects in an output
// text, and the changes of its lines collect as comm event bits, until the caller takes
// them.
//
// What it does, as GSM modems do on their serial line:
//  - echo of every received byte while echo is on (ATE1, the default; ATE0 turns it off);
//  - a command line starts with "AT" (either case; bytes before it are skipped), ends with
//    a carriage return, ignores spaces and other control bytes, takes backspace as an edit;
//    it holds kLineCapacity characters after "AT", and a longer line, or one that held a NUL
//    or a byte above 0x7F, is answered ERROR;
//  - answers framed as "\r\n<text>\r\n", information first, then the result code;
//  - while powered, DSR following DTR and CTS following RTS, each rise answered
//    kAnswerDelay late as a real modem's is (each fall at once), DCD while a call is up,
//    RI pulsing while an incoming call rings;
//  - AT+WRING makes the network place an incoming voice call: the modem answers OK, then
//    sends RING and pulses RI (kRiPulse; EV_RING as the pulse ends) every kRingPeriod,
//    kRingsPerCall times, until ATA
//    answers the call or ATH rejects it; unanswered, the caller gives up without a word;
//  - DTR dropping during a call hangs it up with NO CARRIER;
//  - a break from the terminal discards the command line in progress; when the terminal
//    ends its break the modem acknowledges it with a break of its own (EV_BREAK);
//  - without power it drops every line, hears nothing and says nothing; powered again it
//    starts as after a reset.
#pragma once

#include "platform/core/wintypes.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wl {

using ModemClock = std::chrono::steady_clock;
using ModemTime = ModemClock::time_point;

inline constexpr std::size_t kLineCapacity = 128;
inline constexpr std::chrono::milliseconds kRiPulse{1000};
// How long the modem takes to answer a rise of DTR with DSR and of RTS with CTS.
inline constexpr std::chrono::milliseconds kAnswerDelay{5};
inline constexpr std::chrono::milliseconds kRingPeriod{4000};
inline constexpr int kRingsPerCall = 5;

// Gathers one command line from the bytes the modem hears.
class CAtLineBuffer {
public:
    // Takes one byte; true when it ended a command line, whose text (upper case, after
    // "AT", spaces and control bytes left out) is then in Line() until the next byte.
    bool Feed(BYTE byte);
    const std::string& Line() const { return m_strLine; }
    // The line ended has to be refused: it overflowed or held a NUL or a byte above 0x7F.
    bool IsBad() const { return m_bOverflow || m_bBadByte; }
    // Forgets a line in progress and waits for the next "AT".
    void Clear();

private:
    enum class EState { Idle, GotA, InLine };
    EState m_eState = EState::Idle;
    std::string m_strLine;
    bool m_bOverflow = false;
    bool m_bBadByte = false;
};

enum class EAtCommand {
    Attention, Fixed, EchoOff, EchoOn, Network, FunctionQuery, FunctionSet,
    Dial, Answer, HangUp, Reset, Ring, Unknown
};

// What a command line asks for: the command; for those that take one, the text after the
// command's name; for a Fixed or a Network command, the row of its answer text in the
// modem's tables of fixed and of network answers.
struct AtCommandMatch {
    EAtCommand m_eCommand = EAtCommand::Unknown;
    std::string_view m_strArgument;
    int m_nRow = -1;
};

// Looks a command line (as Line() gives it) up in the modem's command table.
AtCommandMatch MatchAtCommand(std::string_view line);

class CModemCore {
public:
    enum class ECall { Idle, Ringing, Up };

    // The modem after power-up and reset: powered, echo on, radio on, no call.
    CModemCore();

    // Bytes the modem hears on its receive line.
    void Receive(const BYTE* bytes, std::size_t count, ModemTime now);
    // The terminal's control lines and its break.
    void SetDtr(bool bOn, ModemTime now);
    void SetRts(bool bOn, ModemTime now);
    void SetBreak(bool bOn, ModemTime now);
    // The power line (the board's GSM switch).
    void SetPowered(bool bOn, ModemTime now);
    // The radio, as the radio interface driver or AT+CFUN switches it.
    void SetRadio(bool bOn, ModemTime now);
    // Runs the ring timer up to now.
    void Advance(ModemTime now);

    // When Advance next has work to do; none while nothing is scheduled.
    std::optional<ModemTime> NextDeadline() const;
    // The modem's lines as the terminal reads them (MS_CTS_ON ... MS_RLSD_ON).
    DWORD ModemStatus() const { return m_dwStatus; }
    bool IsPowered() const { return m_bPowered; }
    bool IsRadioOn() const { return m_bRadio; }
    ECall Call() const { return m_eCall; }

    // What the modem sent since the last call, and the comm event bits (EV_CTS, EV_DSR,
    // EV_RLSD, EV_RING, EV_BREAK) of the line changes since the last call.
    std::string TakeOutput();
    DWORD TakeLineEvents();

private:
    void ResetState();
    void OnCommandLine(ModemTime now);
    void OnDial(std::string_view argument);
    void OnFunctionSet(std::string_view argument);
    void OnAnswer();
    void OnRing(ModemTime now);
    void SoundRing(ModemTime at);
    void EndCall(bool bReport);
    void SendLine(std::string_view text);
    void UpdateLines();
    // The answering lines: DSR follows DTR, CTS follows RTS, each rise kAnswerDelay late.
    void FollowLine(bool bOn, bool* pUp, std::optional<ModemTime>* pDue, ModemTime now);
    void RaiseDueLines(ModemTime now);

    bool m_bPowered = true;
    bool m_bEcho = true;
    bool m_bRadio = true;
    bool m_bDtr = false;
    bool m_bRts = false;
    bool m_bBreak = false;
    bool m_bRi = false;
    bool m_bDsrUp = false;
    bool m_bCtsUp = false;
    std::optional<ModemTime> m_tDsrDue;  // when DSR rises, while it is on its way
    std::optional<ModemTime> m_tCtsDue;
    ECall m_eCall = ECall::Idle;
    int m_nRings = 0;
    ModemTime m_tNextRingStep{};
    DWORD m_dwStatus = 0;
    DWORD m_dwEvents = 0;
    CAtLineBuffer m_line;
    std::string m_strOutput;
};

}  // namespace wl
