// The Telnet parser and the com-port session alone: what a server's bytes come to, split
// anywhere, and what the console answers.
#include "platform/net/comport.h"
#include "platform/net/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wl::net::CComPortSession;
using Bytes = std::vector<BYTE>;

// Takes ints so that characters and codes above 127 mix in one list; each is cut to its low eight
// bits.
Bytes B(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<BYTE>(v));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One session fed bytes in the pieces given by cuts (offsets into in).
struct Fed {
    CComPortSession session;
    Bytes data;
    Bytes replies;
    // Data and replies gather over successive calls, so a test that wants only the newest bytes
    // clears them first.
    void Feed(const Bytes& in) { session.Feed(in.data(), in.size(), &data, &replies); }
};

// Builds a server's answer with the console's own encoder. The tests pass the server's codes,
// which are the client's plus 100: 101 answers command 1, the baud rate.
Bytes Sub(int command, Bytes value) {
    Bytes out;
    CComPortSession::Command(static_cast<BYTE>(command), value.data(), value.size(), &out);
    return out;
}

TEST(CTelnetParser, AStreamSplitAtEveryByteReadsAsTheWhole) {
    // Data with a doubled IAC, a negotiation, an answer with an IAC inside its value, a
    // NOP, more data and a modem-state notification.
    Bytes stream = Cat({B({'A', 255, 255, 'B'}), B({255, 253, 0}), Sub(101, B({0, 0, 255, 255})), B({255, 241}),
                        B({'C'}), Sub(107, B({0x11}))});
    // The unsplit reading is the reference for each split below. Its rate comes from the value 0,
    // 0, 255, 255, most significant byte first, which is 0xFFFF.
    Fed whole;
    whole.Feed(stream);
    ASSERT_EQ(whole.data, B({'A', 255, 'B', 'C'}));
    EXPECT_EQ(whole.session.State().m_dwBaud, 0xFFFFu);
    EXPECT_EQ(whole.session.ModemStatus(), MS_CTS_ON);
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        // Starting at cut makes the middle piece empty on the first round, so a feed of no bytes
        // is covered along with the plain two-piece split.
        for (std::size_t second = cut; second < stream.size(); ++second) {
            Fed split;
            split.Feed(Bytes(stream.begin(), stream.begin() + cut));
            split.Feed(Bytes(stream.begin() + cut, stream.begin() + second));
            split.Feed(Bytes(stream.begin() + second, stream.end()));
            ASSERT_EQ(split.data, whole.data) << cut << " " << second;
            ASSERT_EQ(split.replies, whole.replies) << cut << " " << second;
            ASSERT_EQ(split.session.State().m_dwBaud, whole.session.State().m_dwBaud);
            ASSERT_EQ(split.session.ModemStatus(), whole.session.ModemStatus());
        }
    }
}

TEST(CTelnetParser, AnOversizedOrMalformedSubnegotiationIsDroppedAndTheStreamGoesOn) {
    Fed fed;
    Bytes huge = B({255, 250, 44, 101});
    // The body holds no 255, so only the closing 255, 240 can end it; the 'x' after that shows the
    // parser is back in plain data.
    for (int i = 0; i < 100000; ++i) huge.push_back(7);
    huge.insert(huge.end(), {255, 240, 'x'});
    fed.Feed(huge);
    EXPECT_EQ(fed.data, B({'x'})) << "the body is read to its end and dropped";
    EXPECT_EQ(fed.session.Parser().Oversized(), 1u);
    // The rate is still zero, so no part of the oversized answer was applied.
    EXPECT_EQ(fed.session.State().m_dwBaud, 0u);

    // An IAC inside a body that is neither IAC nor SE ends the body; the command counts.
    fed.data.clear();
    // The body is cut short by 255, 251, which is then read as WILL for option 99; 'y' is data
    // again.
    fed.Feed(B({255, 250, 44, 101, 0, 255, 251, 99, 'y'}));
    EXPECT_EQ(fed.data, B({'y'}));
    EXPECT_EQ(fed.session.Parser().Malformed(), 1u);
    // Replies were not cleared since the oversized body, so this also shows that body drew no
    // reply.
    EXPECT_EQ(fed.replies, B({255, 254, 99})) << "the WILL after the broken body is refused";
    // Truncated: the stream ends inside a body; nothing comes out of it.
    fed.data.clear();
    // This leaves the parser inside a body, so bytes fed to this session afterwards would be taken
    // as part of it.
    fed.Feed(B({255, 250, 44, 107}));
    EXPECT_EQ(fed.session.ModemStatus(), 0u);
    EXPECT_TRUE(fed.data.empty());
}

// The codes are 251 WILL, 252 WONT, 253 DO and 254 DONT. A reply is due only when the other side's
// message changes something: a DO for an option already offered is an acknowledgement, and
// answering it could start an endless exchange.
TEST(CComPortSession, NegotiationAgreesToWhatItAskedRefusesTheRestAndNeverLoops) {
    struct Row {
        const char* what;
        Bytes in;
        Bytes reply;
    } rows[] = {
        {"DO for an unknown option", B({255, 253, 99}), B({255, 252, 99})},
        {"WILL for an unknown option", B({255, 251, 98}), B({255, 254, 98})},
        {"WONT and DONT for unknown options", B({255, 252, 99, 255, 254, 98}), B({})},
        {"DO COM-PORT, asked for", B({255, 253, 44}), B({})},
        {"DO BINARY twice", B({255, 253, 0, 255, 253, 0}), B({})},
        {"WILL COM-PORT, not asked for", B({255, 251, 44}), B({255, 253, 44})},
        {"DONT BINARY after agreeing", B({255, 253, 0, 255, 254, 0}), B({255, 252, 0})},
        {"WONT SGA, asked for", B({255, 252, 3}), B({})},
    };
    for (const Row& row : rows) {
        Fed fed;
        Bytes opening;
        // The opening offers go to their own buffer, so replies holds just what row.in provokes.
        // Without Begin, the rows marked as asked for would be fresh requests instead of answers.
        fed.session.Begin(&opening);
        fed.Feed(row.in);
        EXPECT_EQ(fed.replies, row.reply) << row.what;
    }
    Fed fed;
    Bytes opening;
    fed.session.Begin(&opening);
    // The opening is WILL 0, 3 and 44, then DO 0 and 3. There is no DO 44 in it, which is why a
    // server's WILL 44 in the rows above draws a reply.
    EXPECT_EQ(opening, B({255, 251, 0, 255, 251, 3, 255, 251, 44, 255, 253, 0, 255, 253, 3}));
    // DONT 44 turns down the console's own offer; the WILL 44 that follows opens the option from
    // the server's side.
    fed.Feed(B({255, 254, 44}));
    EXPECT_TRUE(fed.session.ComPortRefused());
    fed.Feed(B({255, 251, 44}));
    EXPECT_TRUE(fed.session.ComPortAgreed()) << "a server's own WILL is taken too, as pyserial does";
}

// The high four bits of a state byte are the levels of CTS, DSR, RI and RLSD, from 0x10 up to
// 0x80, and the low four are their change bits. For example, 0x32 is CTS and DSR on with DSR
// changed.
TEST(CComPortSession, ModemStateNotificationsBecomeLineEvents) {
    struct Step {
        BYTE state;
        DWORD events;
        DWORD status;
    } steps[] = {
        {0x11, EV_CTS, MS_CTS_ON},
        {0x10, 0, MS_CTS_ON},                       // nothing moved
        {0x32, EV_DSR, MS_CTS_ON | MS_DSR_ON},
        {0x74, 0, MS_CTS_ON | MS_DSR_ON | MS_RING_ON},  // RI on: a delta, not yet a ring
        {0x34, EV_RING, MS_CTS_ON | MS_DSR_ON},     // its trailing edge
        {0xB8, EV_RLSD, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
        {0x00, EV_CTS | EV_DSR | EV_RLSD, 0},       // levels moved without delta bits
        {0x40, 0, MS_RING_ON},
        {0x00, EV_RING, 0},                         // RI off without the edge bit
    };
    // One session takes all the steps, so their order matters: each expected event depends on the
    // levels the step before left.
    Fed fed;
    for (const Step& step : steps) {
        fed.Feed(Sub(107, B({step.state})));
        // Taking the events also clears them: the second step expects none although the first
        // raised EV_CTS.
        EXPECT_EQ(fed.session.TakeEvents(), step.events) << int(step.state);
        EXPECT_EQ(fed.session.ModemStatus(), step.status) << int(step.state);
    }
}

TEST(CComPortSession, AnswersAreTheStateInForce) {
    Fed fed;
    // The rate bytes 0, 1, 0xC2, 0 make 0x0001C200, which is 115200. Command 105 carries three
    // separate settings, flow (3), DTR (8) and RTS (12), and each must leave the others as they
    // were. 108 suspends sending and 109 resumes it.
    fed.Feed(Cat({Sub(101, B({0, 1, 0xC2, 0})), Sub(102, B({7})), Sub(103, B({3})), Sub(104, B({2})), Sub(105, B({3})),
                  Sub(105, B({8})), Sub(105, B({12})), Sub(108, B({})), Sub(101, B({1}))}));
    EXPECT_EQ(fed.session.State().m_dwBaud, 115200u) << "a short answer is ignored";
    // Two 101 answers were fed, but the one-byte one is not counted.
    EXPECT_EQ(fed.session.Answers(wl::net::CommandSetBaudRate), 1u);
    EXPECT_EQ(fed.session.State().m_byDataSize, 7);
    EXPECT_EQ(fed.session.State().m_byParity, 3);
    EXPECT_EQ(fed.session.State().m_byStopSize, 2);
    EXPECT_EQ(fed.session.State().m_byFlow, wl::net::ControlHardwareFlow);
    // Only the value 3 counts as a flow answer; the DTR and RTS values do not.
    EXPECT_EQ(fed.session.FlowAnswers(), 1u);
    EXPECT_EQ(fed.session.State().m_byDtr, wl::net::ControlDtrOn);
    EXPECT_EQ(fed.session.State().m_byRts, wl::net::ControlRtsOff);
    EXPECT_TRUE(fed.session.Suspended());
    fed.Feed(Sub(109, B({})));
    EXPECT_FALSE(fed.session.Suspended());
}

TEST(TelnetEncoding, IacIsDoubledAndTheFitCountsTheDoubling) {
    Bytes out;
    Bytes data = B({1, 255, 2, 255, 255});
    wl::net::EncodeTelnetData(data.data(), data.size(), &out);
    EXPECT_EQ(out, B({1, 255, 255, 2, 255, 255, 255, 255}));
    // The result counts source bytes, not encoded ones. With room for 2, the 1 takes one place and
    // the 255 needs two, so one byte fits; with room for 3 both do.
    EXPECT_EQ(wl::net::TelnetDataThatFits(data.data(), data.size(), 2), 1u) << "an IAC that does not fit whole waits";
    EXPECT_EQ(wl::net::TelnetDataThatFits(data.data(), data.size(), 3), 2u);
    EXPECT_EQ(wl::net::TelnetDataThatFits(data.data(), data.size(), 100), 5u);
    Bytes command;
    CComPortSession::CommandDword(wl::net::CommandSetBaudRate, 0xFF00FF00u, &command);
    // The value goes most significant byte first, and each 0xFF in it is doubled, so four value
    // bytes become six between the header and the closing 255, 240.
    EXPECT_EQ(command, B({255, 250, 44, 1, 255, 255, 0, 255, 255, 0, 255, 240}));
}

}  // namespace
