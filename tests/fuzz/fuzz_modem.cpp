// The virtual modem under any sequence of received bytes, control lines, break, power,
// radio and time. Received bytes go in one at a time, so that each answer can be held
// against what the modem heard:
//  - the command line ends where a model says it does: at the first carriage return after
//    the first "AT" (either case) since the last line, and it reads as the model reads it;
//  - the echo is the byte itself while echo is on, and only then;
//  - every command line gets framed answers ending in a result code (or in the RING that
//    follows the OK of AT+WRING); a bad line gets ERROR alone;
//  - without power, or in a break, nothing is heard and nothing is said;
//  - the lines follow the modem's state (while powered, DSR with DTR and CTS with RTS,
//    each kAnswerDelay after the rise or the power-up, DCD during a call, RI only while
//    ringing), each change raises its event, and a deadline is scheduled exactly while a
//    call rings or an answer is on its way, never in the past.
// The command matcher is held to its own rules on every line that ends.
#include "fuzz_input.h"
#include "platform/core/comm.h"
#include "platform/virtual/virtualmodem.h"

#include <string>
#include <vector>

namespace {

constexpr BYTE kCr = 0x0D;

bool IsResult(const std::string& text) { return text == "OK" || text == "ERROR" || text == "NO CARRIER"; }

// Splits "\r\n<text>\r\n..." into its texts; false when the output is not made of such
// frames alone. An information text may hold lines of its own ("\r\n" inside, as ATI's
// does), never an empty one, so frames meet at "\r\n\r\n".
bool SplitFrames(const std::string& output, std::vector<std::string>* texts) {
    if (output.empty()) return true;
    if (output.size() < 4 || output.compare(0, 2, "\r\n") != 0 || output.compare(output.size() - 2, 2, "\r\n") != 0)
        return false;
    std::string inner = output.substr(2, output.size() - 4);
    std::size_t at = 0;
    for (;;) {
        std::size_t end = inner.find("\r\n\r\n", at);
        std::string text = inner.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Inside a text, CR and LF come only as the pair that ends a line.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
            if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
        }
        texts->push_back(text);
        if (end == std::string::npos) break;
        at = end + 4;
    }
    return true;
}

// What the modem says on its own, between command lines: rings, and NO CARRIER when a
// call it had ends.
void CheckUnsolicited(const std::string& output) {
    std::vector<std::string> texts;
    FUZZ_CHECK(SplitFrames(output, &texts));
    for (const std::string& text : texts) FUZZ_CHECK(text == "RING" || text == "NO CARRIER");
}

// The command line as the modem's rules describe it, read from the bytes heard since the
// last line ended.
struct SLineModel {
    std::string m_strHeard;

    // Adds a byte; true when it ended a command line, whose reading is then in the others.
    bool Hear(BYTE byte, std::string* line, bool* bad) {
        if (byte != kCr) {
            m_strHeard.push_back(static_cast<char>(byte));
            return false;
        }
        std::size_t start = std::string::npos;
        for (std::size_t i = 0; i + 1 < m_strHeard.size(); ++i) {
            if ((m_strHeard[i] | 0x20) == 'a' && (m_strHeard[i + 1] | 0x20) == 't') {
                start = i + 2;
                break;
            }
        }
        if (start == std::string::npos) {
            m_strHeard.push_back(static_cast<char>(byte));
            return false;
        }
        line->clear();
        *bad = false;
        for (std::size_t i = start; i < m_strHeard.size(); ++i) {
            auto c = static_cast<unsigned char>(m_strHeard[i]);
            if (c == 0x08) {
                if (!line->empty()) line->pop_back();
            } else if (c == 0 || c > 0x7F) {
                *bad = true;
            } else if (c > ' ' && c < 0x7F) {
                if (line->size() < wl::kLineCapacity) {
                    line->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
                } else {
                    *bad = true;
                }
            }
        }
        m_strHeard.clear();
        return true;
    }
    void Clear() { m_strHeard.clear(); }
};

void CheckMatch(const std::string& line) {
    wl::AtCommandMatch match = wl::MatchAtCommand(line);
    if (match.m_eCommand == wl::EAtCommand::Unknown) {
        FUZZ_CHECK(match.m_strArgument.empty());
        return;
    }
    // The argument is the tail of the line itself, after the command's name.
    FUZZ_CHECK(match.m_strArgument.size() <= line.size());
    FUZZ_CHECK(match.m_strArgument.data() == line.data() + (line.size() - match.m_strArgument.size()));
    bool takesArgument = match.m_eCommand == wl::EAtCommand::Dial || match.m_eCommand == wl::EAtCommand::FunctionSet;
    if (!takesArgument) FUZZ_CHECK(match.m_strArgument.empty());
    bool hasRow = match.m_eCommand == wl::EAtCommand::Fixed || match.m_eCommand == wl::EAtCommand::Network;
    FUZZ_CHECK(hasRow == (match.m_nRow >= 0));
}

struct SState {
    wl::CModemCore modem;
    wl::CAtLineBuffer buffer;  // fed the bytes the modem hears, to compare with the model
    SLineModel model;
    wl::ModemTime now = wl::ModemTime{} + std::chrono::hours(1);
    bool powered = true, echo = true, dtr = false, rts = false, brk = false;
    wl::ModemTime dtrRose{}, rtsRose{};  // since when the modem has had to answer
    DWORD status = 0;
};

// Whether the modem answers a line held up since rose, by now.
bool Answered(const SState& s, bool held, wl::ModemTime rose) { return held && s.now - rose >= wl::kAnswerDelay; }

void HearByte(SState& s, BYTE byte) {
    s.modem.Advance(s.now);
    CheckUnsolicited(s.modem.TakeOutput());
    s.modem.Receive(&byte, 1, s.now);
    std::string output = s.modem.TakeOutput();
    if (!s.powered || s.brk) {
        FUZZ_CHECK(output.empty());
        return;
    }
    std::string line;
    bool bad = false;
    bool ended = s.model.Hear(byte, &line, &bad);
    FUZZ_CHECK(s.buffer.Feed(byte) == ended);
    std::string echo = s.echo ? std::string(1, static_cast<char>(byte)) : std::string();
    if (!ended) {
        FUZZ_CHECK(output == echo);
        return;
    }
    FUZZ_CHECK(s.buffer.Line() == line);
    FUZZ_CHECK(s.buffer.IsBad() == bad);
    CheckMatch(line);
    FUZZ_CHECK(output.compare(0, echo.size(), echo) == 0);
    std::vector<std::string> texts;
    FUZZ_CHECK(SplitFrames(output.substr(echo.size()), &texts));
    FUZZ_CHECK(!texts.empty());
    if (bad) {
        FUZZ_CHECK(texts.size() == 1 && texts[0] == "ERROR");
        return;
    }
    bool rang = texts.back() == "RING";
    if (rang) FUZZ_CHECK(texts.size() >= 2 && texts[texts.size() - 2] == "OK");
    else FUZZ_CHECK(IsResult(texts.back()));
    if (texts.back() == "OK") {
        wl::EAtCommand command = wl::MatchAtCommand(line).m_eCommand;
        if (command == wl::EAtCommand::EchoOff) s.echo = false;
        if (command == wl::EAtCommand::EchoOn || command == wl::EAtCommand::Reset) s.echo = true;
    }
}

void CheckLines(SState& s, bool breakEnded) {
    using ECall = wl::CModemCore::ECall;
    DWORD status = s.modem.ModemStatus();
    ECall call = s.modem.Call();
    FUZZ_CHECK(s.modem.IsPowered() == s.powered);
    if (!s.powered) {
        FUZZ_CHECK(status == 0);
        FUZZ_CHECK(call == ECall::Idle);
    } else {
        FUZZ_CHECK(((status & MS_DSR_ON) != 0) == Answered(s, s.dtr, s.dtrRose));
        FUZZ_CHECK(((status & MS_CTS_ON) != 0) == Answered(s, s.rts, s.rtsRose));
        FUZZ_CHECK(((status & MS_RLSD_ON) != 0) == (call == ECall::Up));
        if (call != ECall::Ringing) FUZZ_CHECK((status & MS_RING_ON) == 0);
    }
    FUZZ_CHECK((status & ~(MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON)) == 0);
    if (call != ECall::Idle) FUZZ_CHECK(s.modem.IsRadioOn());

    std::optional<wl::ModemTime> deadline = s.modem.NextDeadline();
    bool answering = s.powered && ((s.dtr && !(status & MS_DSR_ON)) || (s.rts && !(status & MS_CTS_ON)));
    FUZZ_CHECK(deadline.has_value() == (call == ECall::Ringing || answering));
    if (deadline) FUZZ_CHECK(*deadline > s.now);

    DWORD events = s.modem.TakeLineEvents();
    FUZZ_CHECK((events & ~(EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK)) == 0);
    DWORD changed = status ^ s.status;
    if (changed & MS_CTS_ON) FUZZ_CHECK(events & EV_CTS);
    if (changed & MS_DSR_ON) FUZZ_CHECK(events & EV_DSR);
    if (changed & MS_RLSD_ON) FUZZ_CHECK(events & EV_RLSD);
    if (~status & changed & MS_RING_ON) FUZZ_CHECK(events & EV_RING);
    FUZZ_CHECK(((events & EV_BREAK) != 0) == breakEnded);
    s.status = status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    SState s;
    s.status = s.modem.ModemStatus();
    s.modem.TakeLineEvents();
    while (in.remaining_bytes() > 0) {
        int op = in.ConsumeIntegralInRange<int>(0, 15);
        bool on = in.ConsumeBool();
        bool breakEnded = false;
        std::string unsolicited;
        switch (op) {
            case 0:
                s.modem.SetDtr(on, s.now);
                if (on && !s.dtr) s.dtrRose = s.now;
                s.dtr = on;
                unsolicited = s.modem.TakeOutput();
                break;
            case 1:
                s.modem.SetRts(on, s.now);
                if (on && !s.rts) s.rtsRose = s.now;
                s.rts = on;
                unsolicited = s.modem.TakeOutput();
                break;
            case 2:
                breakEnded = s.brk && !on && s.powered;
                if (on && !s.brk && s.powered) {
                    s.model.Clear();
                    s.buffer.Clear();
                }
                s.modem.SetBreak(on, s.now);
                s.brk = on;
                unsolicited = s.modem.TakeOutput();
                break;
            case 3:
                if (on != s.powered) {
                    s.model.Clear();
                    s.buffer.Clear();
                    s.echo = true;
                }
                s.modem.SetPowered(on, s.now);
                // Powered again, the modem answers the lines held up from then on.
                if (on && !s.powered) s.dtrRose = s.rtsRose = s.now;
                s.powered = on;
                unsolicited = s.modem.TakeOutput();
                break;
            case 4:
                s.modem.SetRadio(on, s.now);
                if (s.powered) FUZZ_CHECK(s.modem.IsRadioOn() == on);
                unsolicited = s.modem.TakeOutput();
                break;
            case 5:
                s.now += std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 30000));
                s.modem.Advance(s.now);
                unsolicited = s.modem.TakeOutput();
                break;
            default: {
                // Bytes from the front of the input, so that a command stays in one piece
                // there; the modem hears them one at a time.
                std::size_t count = in.ConsumeIntegralInRange<std::size_t>(1, 16);
                for (BYTE byte : in.ConsumeBytes<BYTE>(count)) {
                    HearByte(s, byte);
                    CheckLines(s, false);
                }
            }
        }
        if (!s.powered) FUZZ_CHECK(unsolicited.empty());
        CheckUnsolicited(unsolicited);
        CheckLines(s, breakEnded);
    }
    return 0;
}
