// The modem on its own, with a made-up clock: the ring timer, and what the command line
// parser makes of any bytes.
#include "platform/core/comm.h"
#include "platform/virtual/virtualmodem.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class ModemCoreTest : public testing::Test {
protected:
    void SetUp() override {
        // The terminal's lines up, and the modem's answer in, before the test's time 0.
        m_modem.SetDtr(true, m_t0 - wl::kAnswerDelay);
        m_modem.SetRts(true, m_t0 - wl::kAnswerDelay);
        m_modem.Advance(m_t0);
        m_modem.TakeLineEvents();
    }
    std::string Say(const std::string& bytes, wl::ModemTime at) {
        m_modem.Receive(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), at);
        return m_modem.TakeOutput();
    }
    wl::ModemTime m_t0 = wl::ModemClock::now();
    wl::CModemCore m_modem;
};

// Nothing is scheduled while no call rings, so the wait that drives the timer has no
// deadline and the board does not wake periodically.
TEST_F(ModemCoreTest, IdleModemSchedulesNothing) {
    EXPECT_FALSE(m_modem.NextDeadline());
    Say("ATD1;\r", m_t0);
    EXPECT_FALSE(m_modem.NextDeadline());
}

TEST_F(ModemCoreTest, RingCadenceUntilTheCallerGivesUp) {
    ASSERT_EQ(Say("AT+WRING\r", m_t0), "AT+WRING\r\r\nOK\r\n\r\nRING\r\n");
    EXPECT_EQ(m_modem.TakeLineEvents(), 0u) << "a ring is an event when its pulse ends";
    EXPECT_TRUE(m_modem.ModemStatus() & MS_RING_ON);

    struct Row {
        std::chrono::milliseconds m_at;
        bool m_bRi;
        int m_nRingTexts;  // RING texts sent at this step
        DWORD m_dwEvents;
    };
    // The pulse lasts kRiPulse and a ring comes every kRingPeriod; only the fall of RI
    // is an event.
    const Row rows[] = {
        {999ms, true, 0, 0},   {1000ms, false, 0, EV_RING}, {3999ms, false, 0, 0}, {4000ms, true, 1, 0},
        {5000ms, false, 0, EV_RING}, {8000ms, true, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_at.count());
        m_modem.Advance(m_t0 + row.m_at);
        EXPECT_EQ((m_modem.ModemStatus() & MS_RING_ON) != 0, row.m_bRi);
        EXPECT_EQ(Count(m_modem.TakeOutput(), "\r\nRING\r\n"), static_cast<std::size_t>(row.m_nRingTexts));
        EXPECT_EQ(m_modem.TakeLineEvents(), row.m_dwEvents);
        ASSERT_TRUE(m_modem.NextDeadline());
    }
    // A late look catches up on the rings it missed, and the caller gives up after the
    // last one without a word.
    m_modem.Advance(m_t0 + 60s);
    EXPECT_EQ(Count(m_modem.TakeOutput(), "RING"), 2u) << "five rings in all, three of them seen above";
    EXPECT_EQ(m_modem.Call(), wl::CModemCore::ECall::Idle);
    EXPECT_FALSE(m_modem.NextDeadline());
    EXPECT_EQ(m_modem.ModemStatus() & MS_RING_ON, 0u);
    EXPECT_EQ(Say("ATA\r", m_t0 + 60s), "ATA\r\r\nNO CARRIER\r\n");
}

TEST_F(ModemCoreTest, AnsweringStopsTheRinging) {
    Say("AT+WRING\r", m_t0);
    EXPECT_EQ(Say("ATA\r", m_t0 + 500ms), "ATA\r\r\nOK\r\n");
    EXPECT_EQ(m_modem.ModemStatus(), DWORD(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON));
    EXPECT_FALSE(m_modem.NextDeadline());
    // The radio going off ends the call as the line sees it.
    m_modem.TakeLineEvents();
    m_modem.SetRadio(false, m_t0 + 1s);
    EXPECT_EQ(m_modem.TakeOutput(), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(m_modem.TakeLineEvents(), EV_RLSD);
}

TEST_F(ModemCoreTest, PowerCutEndsEverythingAndPowerUpResets) {
    Say("ATE0\r", m_t0);
    Say("AT+WRING\r", m_t0);
    m_modem.TakeLineEvents();
    m_modem.SetPowered(false, m_t0 + 1ms);
    EXPECT_EQ(m_modem.ModemStatus(), 0u);
    // The ring's pulse, cut short, ends here: its trailing edge is a ring event.
    EXPECT_EQ(m_modem.TakeLineEvents(), DWORD(EV_CTS | EV_DSR | EV_RING));
    EXPECT_FALSE(m_modem.NextDeadline());
    EXPECT_EQ(Say("AT\r", m_t0 + 2ms), "");
    m_modem.SetPowered(true, m_t0 + 3ms);
    EXPECT_EQ(m_modem.ModemStatus(), 0u) << "powered again, the modem answers the held lines a little later";
    EXPECT_EQ(m_modem.NextDeadline(), m_t0 + 3ms + wl::kAnswerDelay);
    m_modem.Advance(m_t0 + 3ms + wl::kAnswerDelay);
    EXPECT_EQ(m_modem.ModemStatus(), DWORD(MS_CTS_ON | MS_DSR_ON));
    EXPECT_EQ(Say("AT\r", m_t0 + 9ms), "AT\r\r\nOK\r\n");
}

// As a real modem: DSR answers DTR's rise and CTS answers RTS's a few milliseconds late,
// each an event then; a fall is answered at once, and a rise dropped before its answer
// came is never answered.
TEST_F(ModemCoreTest, DsrAndCtsAnswerTheRiseOfDtrAndRtsAFewMillisecondsLate) {
    wl::CModemCore modem;
    wl::ModemTime t = m_t0;
    EXPECT_EQ(modem.ModemStatus(), 0u) << "no DSR before the terminal raises DTR";
    struct Step {
        const char* what;
        std::function<void()> act;
        DWORD status;
        DWORD events;
    } steps[] = {
        {"DTR and RTS rise", [&] { modem.SetDtr(true, t); modem.SetRts(true, t); }, 0, 0},
        {"a moment before the answer", [&] { modem.Advance(t + wl::kAnswerDelay - 1ms); }, 0, 0},
        {"the answer", [&] { modem.Advance(t + wl::kAnswerDelay); }, MS_DSR_ON | MS_CTS_ON, EV_DSR | EV_CTS},
        {"RTS falls", [&] { modem.SetRts(false, t + 10ms); }, MS_DSR_ON, EV_CTS},
        {"RTS rises and falls again at once", [&] { modem.SetRts(true, t + 11ms); modem.SetRts(false, t + 12ms); },
         MS_DSR_ON, 0},
        {"past when it would have come", [&] { modem.Advance(t + 30ms); }, MS_DSR_ON, 0},
        {"DTR falls", [&] { modem.SetDtr(false, t + 31ms); }, 0, EV_DSR},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(modem.ModemStatus(), step.status) << step.what;
        EXPECT_EQ(modem.TakeLineEvents(), step.events) << step.what;
    }
    EXPECT_FALSE(modem.NextDeadline()) << "nothing left on its way";
}

// A break discards the line in progress and is acknowledged with a break when it ends.
TEST_F(ModemCoreTest, BreakDiscardsTheLineAndIsAnsweredWithABreak) {
    Say("ATI", m_t0);
    m_modem.SetBreak(true, m_t0);
    EXPECT_EQ(m_modem.TakeLineEvents(), 0u);
    m_modem.SetBreak(false, m_t0);
    EXPECT_EQ(m_modem.TakeLineEvents(), EV_BREAK);
    EXPECT_EQ(Say("\r", m_t0), "\r");
    m_modem.SetBreak(false, m_t0);
    EXPECT_EQ(m_modem.TakeLineEvents(), 0u) << "no break ended";
}

// Whatever bytes arrive, the modem answers every line it recognises with one result code
// and never holds more than its line capacity.
TEST_F(ModemCoreTest, AnyBytesGetDefinedAnswers) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = "AT";
        int length = byte(random);
        for (int i = 0; i < length; ++i) {
            char c = static_cast<char>(byte(random));
            if (c != '\r' && c != 'A' && c != 'a') bytes.push_back(c);
        }
        bytes.push_back('\r');
        std::string output = Say(bytes, m_t0);
        std::size_t results = Count(output, "\r\nOK\r\n") + Count(output, "\r\nERROR\r\n") +
                              Count(output, "\r\nNO CARRIER\r\n");
        EXPECT_EQ(results, 1u) << testing::PrintToString(bytes);
        if (bytes.size() - 3 > 128) {  // "AT", the line, the carriage return
            EXPECT_EQ(Count(output, "\r\nERROR\r\n"), 1u) << "longer than a line holds: " << bytes.size() - 3;
        }
        Say("ATH\r", m_t0);
    }
}

// A command line holds 128 characters after "AT": one more is answered ERROR, and the
// line after it is read afresh.
TEST_F(ModemCoreTest, ALineHolds128CharactersAfterAt) {
    struct Row {
        const char* what;
        std::size_t length;  // characters after "AT"
        const char* result;
    } rows[] = {
        {"a short dial", 3, "\r\nOK\r\n"},
        {"exactly what a line holds", 128, "\r\nOK\r\n"},
        {"one more", 129, "\r\nERROR\r\n"},
        {"far more", 400, "\r\nERROR\r\n"},
    };
    for (const Row& row : rows) {
        std::string line = "D" + std::string(row.length - 2, '5') + ";";
        ASSERT_EQ(line.size(), row.length);
        std::string output = Say("AT" + line + "\r", m_t0);
        EXPECT_TRUE(output.ends_with(row.result)) << row.what << ": " << testing::PrintToString(output);
        EXPECT_EQ(Count(output, "\r\nOK\r\n") + Count(output, "\r\nERROR\r\n"), 1u) << row.what;
        Say("ATH\r", m_t0);
        EXPECT_EQ(Say("AT\r", m_t0), "AT\r\r\nOK\r\n") << row.what << ": the next line is read afresh";
    }
}

// ---------------------------------------------------------------------------------------
// The command table.

TEST(AtCommandTable, LinesMatchTheirCommands) {
    struct Row {
        const char* m_pszLine;
        wl::EAtCommand m_eCommand;
        const char* m_pszArgument;
    };
    const Row rows[] = {
        {"", wl::EAtCommand::Attention, ""},        {"I", wl::EAtCommand::Fixed, ""},
        {"+CFUN=1", wl::EAtCommand::FunctionSet, "1"}, {"+CFUN?", wl::EAtCommand::FunctionQuery, ""},
        {"D+4912;", wl::EAtCommand::Dial, "+4912;"}, {"E", wl::EAtCommand::EchoOff, ""},
        {"E2", wl::EAtCommand::Unknown, ""},        {"+CSQ?", wl::EAtCommand::Unknown, ""},
        {"+WRING", wl::EAtCommand::Ring, ""},       {"AT", wl::EAtCommand::Unknown, ""},
        {"H1", wl::EAtCommand::Unknown, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_pszLine);
        wl::AtCommandMatch match = wl::MatchAtCommand(row.m_pszLine);
        EXPECT_EQ(match.m_eCommand, row.m_eCommand);
        EXPECT_EQ(match.m_strArgument, row.m_pszArgument);
    }
}

}  // namespace
