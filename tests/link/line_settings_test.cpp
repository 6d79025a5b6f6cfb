// The line settings: their texts, what the adapter took, and SetLine over the scriptable
// driver (refusals) and over a pseudo-terminal, read back on the far side as stty would.
#include "link/line_settings.h"
#include "link_fixture.h"
#include "support/pty_pair.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <utility>
#include <string>
#include <vector>

namespace {

// The accepted range ends between two rows: 4000000000 parses and 4000000001 does not. Signs, a
// hex prefix, a trailing blank and the empty text are refused, so the whole text has to be digits.
TEST(LineTexts, RatesAreDecimalAndPositive) {
    struct {
        const wchar_t* text;
        bool ok;
        DWORD baud;
    } rows[] = {
        {L"115200", true, 115200}, {L"921600", true, 921600}, {L"1", true, 1},      {L"4000000000", true, 4000000000u},
        {L"250000", true, 250000}, {L"0", false, 0},          {L"-9600", false, 0}, {L"0x2580", false, 0},
        {L"9600 ", false, 0},      {L"", false, 0},           {L"fast", false, 0},  {L"4000000001", false, 0},
        {L"99999999999", false, 0}, {L"+9600", false, 0},
    };
    for (const auto& row : rows) {
        // No row holds 7, so finding it afterwards shows that a refused text leaves the caller's
        // value untouched.
        DWORD baud = 7;
        EXPECT_EQ(ParseRate(row.text, &baud), row.ok) << testing::PrintToString(std::wstring(row.text));
        EXPECT_EQ(baud, row.ok ? row.baud : 7u) << testing::PrintToString(std::wstring(row.text));
    }
}

// A frame is one digit for the data bits, one letter for the parity and one digit for the stop
// bits. Either case is read, but FrameText writes lower case, so "7E1" comes back as "7e1".
TEST(LineTexts, FramesInEitherCaseAndBackInTheMenusSpelling) {
    struct {
        const wchar_t* text;
        bool ok;
        int bits, parity, stop;
        const wchar_t* spelled;
    } rows[] = {
        {L"8n1", true, 8, NOPARITY, ONESTOPBIT, L"8n1"},   {L"7E1", true, 7, EVENPARITY, ONESTOPBIT, L"7e1"},
        {L"8N2", true, 8, NOPARITY, TWOSTOPBITS, L"8n2"},  {L"5O1", true, 5, ODDPARITY, ONESTOPBIT, L"5o1"},
        {L"6m2", true, 6, MARKPARITY, TWOSTOPBITS, L"6m2"}, {L"7S1", true, 7, SPACEPARITY, ONESTOPBIT, L"7s1"},
        {L"9n1", false, 0, 0, 0, nullptr},                 {L"4n1", false, 0, 0, 0, nullptr},
        {L"8x1", false, 0, 0, 0, nullptr},                 {L"8n3", false, 0, 0, 0, nullptr},
        {L"8n15", false, 0, 0, 0, nullptr},                {L"8n", false, 0, 0, 0, nullptr},
        {L"", false, 0, 0, 0, nullptr},                    {L"n81", false, 0, 0, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.text)));
        SLineSettings settings;
        settings.m_dwBaud = 9600;
        settings.m_eFlow = EFlowControl::XonXoff;
        // This copy holds the rate and flow control set just above, so a refused frame that
        // changed even one field would make the comparison fail.
        SLineSettings before = settings;
        ASSERT_EQ(ParseFrame(row.text, &settings), row.ok);
        if (!row.ok) {
            // Refused rows have a null spelling, so they must not reach the FrameText comparison
            // below.
            EXPECT_EQ(settings, before);
            continue;
        }
        EXPECT_EQ(settings.m_nDataBits, row.bits);
        EXPECT_EQ(settings.m_nParity, row.parity);
        EXPECT_EQ(settings.m_nStopBits, row.stop);
        // A frame text says nothing about rate or flow control, so ParseFrame must pass both
        // through. The Line helper below relies on this.
        EXPECT_EQ(settings.m_dwBaud, 9600u);
        EXPECT_EQ(settings.m_eFlow, EFlowControl::XonXoff);
        EXPECT_EQ(FrameText(settings), row.spelled);
    }
}

// Each flow control must survive the trip from name to value. In the second half the variable
// starts as RtsCts and must still be RtsCts after every refused name.
TEST(LineTexts, FlowNamesBothWays) {
    for (EFlowControl flow : {EFlowControl::None, EFlowControl::RtsCts, EFlowControl::XonXoff}) {
        EFlowControl back = EFlowControl::None;
        ASSERT_TRUE(ParseFlowName(FlowName(flow), &back));
        EXPECT_EQ(back, flow);
    }
    EFlowControl flow = EFlowControl::RtsCts;
    for (const wchar_t* bad : {L"", L"RTSCTS", L"hardware", L"rts/cts", L"xon"}) EXPECT_FALSE(ParseFlowName(bad, &flow));
    EXPECT_EQ(flow, EFlowControl::RtsCts);
}

// The sentences come in a fixed order: rate, data bits, parity, stop bits, flow control. Equal
// settings give an empty list. The running side changes only the rate, so the other sentences also
// pin the defaults: 8 data bits, no parity, 1 stop bit and no flow control.
TEST(LineTexts, WhatTheAdapterDidNotTakeOneSentenceEach) {
    SLineSettings asked;
    asked.m_dwBaud = 115200;
    asked.m_eFlow = EFlowControl::RtsCts;
    asked.m_nDataBits = 5;
    asked.m_nParity = MARKPARITY;
    asked.m_nStopBits = TWOSTOPBITS;
    EXPECT_EQ(NotTaken(asked, asked), std::vector<std::wstring>{});
    SLineSettings running;
    running.m_dwBaud = 115384;
    EXPECT_EQ(NotTaken(asked, running),
              (std::vector<std::wstring>{L"asked 115200, running 115384", L"5 data bits not taken: running 8",
                                         L"mark parity not taken: running none",
                                         L"2 stop bits not taken: running 1 stop bit",
                                         L"RTS/CTS not supported by this adapter"}));
    // The opposite case: no flow control was asked for, yet the adapter still holds XON/XOFF. The
    // sentence then says what stays on, not what is unsupported.
    SLineSettings none;
    SLineSettings held = none;
    held.m_eFlow = EFlowControl::XonXoff;
    EXPECT_EQ(NotTaken(none, held), std::vector<std::wstring>{L"flow control stays XON/XOFF"});
}

// One DCB goes through all the modes in turn, so each PutFlow must also undo what the mode before
// it set. SettingsOfState reads the mode back from the same fields.
TEST(LineTexts, FlowControlInThePortState) {
    DCB dcb{};
    // RTS starts out disabled, so the handshake value checked below can only come from PutFlow.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    PutFlow(EFlowControl::RtsCts, &dcb);
    EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(SettingsOfState(dcb).m_eFlow, EFlowControl::RtsCts);
    PutFlow(EFlowControl::XonXoff, &dcb);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    // Leaving the handshake has to put RTS back under plain control and raised; a leftover
    // handshake value would keep the driver steering the line.
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    // Both fields are single bits, so a sum of 2 means that output and input XON/XOFF are both on.
    EXPECT_EQ(dcb.fOutX + dcb.fInX, 2u);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
    EXPECT_EQ(SettingsOfState(dcb).m_eFlow, EFlowControl::XonXoff);
    PutFlow(EFlowControl::None, &dcb);
    EXPECT_EQ(dcb.fOutX + dcb.fInX + dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(SettingsOfState(dcb).m_eFlow, EFlowControl::None);
    // None leaves an RTS the user dropped as it is.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    PutFlow(EFlowControl::None, &dcb);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);
}

// Builds the settings for one row from a rate, a frame text and a flow control. The frame is
// checked with EXPECT because a gtest ASSERT returns without a value and cannot be used in a
// function that returns one.
SLineSettings Line(DWORD baud, const wchar_t* frame, EFlowControl flow) {
    SLineSettings settings;
    settings.m_dwBaud = baud;
    EXPECT_TRUE(ParseFrame(frame, &settings));
    settings.m_eFlow = flow;
    return settings;
}

class LineOverFake : public LinkTest {
protected:
    // Counts the state writes in the fake device's call list. Tests should compare the count
    // before and after a step, since opening the link may write the state as well.
    std::size_t StateWrites() {
        std::vector<std::string> calls = Dev().Calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "SetState"));
    }
};

// Rate, frame and flow control must reach the driver in a single state write, so the port never
// runs with only some of them changed. The result, the link's own texts and the owner's notice
// must then agree with that write.
TEST_F(LineOverFake, OneStateWriteWithTheMenusLogLineAndTheOwnerTold) {
    OpenAndWait();
    // Clears what the open reported, so the single SettingsChanged counted below belongs to
    // SetLine.
    owner.ClearCalls();
    std::size_t writes = StateWrites();
    SLineResult result = link.SetLine(Line(921600, L"8N2", EFlowControl::RtsCts));
    EXPECT_EQ(result.m_eOutcome, SLineResult::EOutcome::Applied);
    EXPECT_EQ(StateWrites(), writes + 1);
    DCB now = Dev().LastState();
    EXPECT_EQ(now.BaudRate, 921600u);
    EXPECT_EQ(now.StopBits, TWOSTOPBITS);
    EXPECT_EQ(now.fRtsControl, RTS_CONTROL_HANDSHAKE);
    // The 2 is RTS_CONTROL_HANDSHAKE, the value that RTS/CTS flow control puts into the state.
    EXPECT_EQ(log.Text(), L"dtr: 0  rts: 2\n");
    ASSERT_TRUE(result.m_bRunningKnown);
    EXPECT_EQ(result.m_running, Line(921600, L"8n2", EFlowControl::RtsCts));
    EXPECT_EQ(link.Speed().Str(), L"921600");
    EXPECT_EQ(link.Frame().Str(), L"8n2");
    EXPECT_EQ(owner.CountOf("SettingsChanged"), 1u);
    // The flow control stays in force through a menu's later choice.
    EXPECT_TRUE(link.SetSpeed(L"9600"));
    EXPECT_EQ(Dev().LastState().fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(Dev().LastState().BaudRate, 9600u);
}

// With no port open SetLine has nothing to write and logs nothing; it answers Stored and keeps the
// values. The next Open must then put all of them into the port's state, flow control included.
TEST_F(LineOverFake, ClosedLinkKeepsTheSettingsForTheOpen) {
    SLineResult result = link.SetLine(Line(250000, L"7o1", EFlowControl::XonXoff));
    EXPECT_EQ(result.m_eOutcome, SLineResult::EOutcome::Stored);
    EXPECT_EQ(log.Text(), L"");
    ASSERT_TRUE(link.Open());
    DCB now = Dev().LastState();
    EXPECT_EQ(now.BaudRate, 250000u);
    EXPECT_EQ(now.ByteSize, 7);
    EXPECT_EQ(now.Parity, ODDPARITY);
    EXPECT_EQ(now.fOutX, 1u);
    EXPECT_EQ(link.LineSettings(), Line(250000, L"7o1", EFlowControl::XonXoff));
}

// Refusals, by a driver that leaves its state alone and by one that took part of it:
// either way the texts, the flow control and the port's state are the ones before.
TEST_F(LineOverFake, ARefusedWriteLeavesEverythingAsBefore) {
    // The second round is the harder one: the driver keeps part of the state it refused, so the
    // port matches the old state again only if that state is written back.
    for (bool keepsPart : {false, true}) {
        SCOPED_TRACE(keepsPart ? "driver kept part" : "driver kept nothing");
        OpenAndWait();
        ASSERT_EQ(link.SetLine(Line(115200, L"8n1", EFlowControl::None)).m_eOutcome, SLineResult::EOutcome::Applied);
        // Taken after a successful SetLine, so the state to return to is a known one: 115200, 8n1,
        // no flow control.
        DCB before = Dev().LastState();
        owner.ClearCalls();
        Dev().keepRefusedState = keepsPart;
        // Only a state with 3000000 baud is refused. A write that puts back 115200 gets 0, meaning
        // accepted, and so can succeed.
        Dev().refuseState = [](const DCB& dcb) { return dcb.BaudRate == 3000000 ? DWORD{ERROR_NOT_SUPPORTED} : DWORD{0}; };
        log.Clear();
        SLineResult result = link.SetLine(Line(3000000, L"7e2", EFlowControl::RtsCts));
        EXPECT_EQ(result.m_eOutcome, SLineResult::EOutcome::Refused);
        EXPECT_EQ(result.m_dwError, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_TRUE(log.Contains(L"SetCommStateERROR: The request is not supported.\n")) << log.Text().size();
        EXPECT_TRUE(SameLineState(Dev().LastState(), before));
        ASSERT_TRUE(result.m_bRunningKnown);
        EXPECT_EQ(result.m_running, Line(115200, L"8n1", EFlowControl::None));
        EXPECT_EQ(link.Speed().Str(), L"115200");
        EXPECT_EQ(link.Frame().Str(), L"8n1");
        EXPECT_EQ(link.LineSettings().m_eFlow, EFlowControl::None);
        EXPECT_EQ(owner.CountOf("SettingsChanged"), 0u);
        // Closes the link so that the next round can open it again.
        link.Close();
    }
}

// On a pseudo-terminal the far end shares the line's termios: what it reads with
// TCGETS2 is what stty on the line shows.
class LineOverPty : public wltest::LinkFixture {
protected:
    // The fixture and the pseudo-terminal take the same port name, which is how the link's Open
    // reaches this terminal.
    LineOverPty() : LinkFixture(L"PTY8:"), pty(L"PTY8:") {}
    // Reads the termios through the master end. TCGETS2 gives the speeds as plain numbers, so
    // rates without a B constant, such as 250000, can be compared directly. If the call fails, the
    // test is marked failed and an all-zero structure is returned.
    termios2 FarSide() {
        termios2 t{};
        EXPECT_EQ(ioctl(pty.Master(), TCGETS2, &t), 0);
        return t;
    }
    wltest::PtyPair pty;
};

// The far side's termios as the settings read: a pseudo-terminal of Linux 6 keeps CS8
// without parity whatever it is asked (older ones keep what they are given), so the
// data bits and parity the far side shows are compared with the link's read-back, and
// NotTaken names each difference from what was asked.
SLineSettings SettingsOfFarSide(const termios2& t) {
    SLineSettings settings;
    settings.m_dwBaud = t.c_ospeed;
    // The size is a two-bit field, not a set of flags: CS8 has the bits of both CS6 and CS7, and
    // CS5 is zero. Each entry is therefore compared with the whole CSIZE field.
    static constexpr std::pair<tcflag_t, BYTE> kSizes[] = {{CS5, 5}, {CS6, 6}, {CS7, 7}, {CS8, 8}};
    for (const auto& [flag, bits] : kSizes)
        if ((t.c_cflag & CSIZE) == flag) settings.m_nDataBits = bits;
    // Mark and space parity are odd and even parity with CMSPAR added, so all three bits are
    // compared together. Without PARENB no entry matches and the parity stays none.
    static constexpr std::pair<tcflag_t, BYTE> kParities[] = {
        {PARENB, EVENPARITY}, {PARENB | PARODD, ODDPARITY}, {PARENB | PARODD | CMSPAR, MARKPARITY}, {PARENB | CMSPAR, SPACEPARITY}};
    settings.m_nParity = NOPARITY;
    for (const auto& [flags, parity] : kParities)
        if ((t.c_cflag & (PARENB | PARODD | CMSPAR)) == flags) settings.m_nParity = parity;
    settings.m_nStopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    // XON/XOFF counts only when both directions are on; IXON or IXOFF alone reads as no flow
    // control.
    settings.m_eFlow = (t.c_cflag & CRTSCTS) ? EFlowControl::RtsCts
                       : (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF) ? EFlowControl::XonXoff
                                                                         : EFlowControl::None;
    return settings;
}

TEST_F(LineOverPty, FarSideSeesRateFrameAndFlowControl) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    // The rows run one after another on the same open link, so each also has to clear what the row
    // before it set, such as RTS/CTS giving way to XON/XOFF.
    const SLineSettings rows[] = {
        Line(921600, L"8n2", EFlowControl::None),    Line(250000, L"7e1", EFlowControl::RtsCts),
        Line(115384, L"5o1", EFlowControl::XonXoff), Line(300, L"6m2", EFlowControl::None),
        Line(1000000, L"8s1", EFlowControl::RtsCts), Line(921600, L"7e2", EFlowControl::RtsCts),
        Line(115200, L"8n1", EFlowControl::None),
    };
    for (const SLineSettings& asked : rows) {
        SCOPED_TRACE(testing::Message() << asked.m_dwBaud << " " << testing::PrintToString(FrameText(asked)));
        SLineResult result = link.SetLine(asked);
        ASSERT_EQ(result.m_eOutcome, SLineResult::EOutcome::Applied);
        ASSERT_TRUE(result.m_bRunningKnown);
        termios2 t = FarSide();
        SLineSettings far = SettingsOfFarSide(t);
        // The strictest check of the row: what the link reports as running must equal what the far
        // side shows, whether or not the terminal took the frame.
        EXPECT_EQ(result.m_running, far);
        EXPECT_EQ(t.c_ispeed, asked.m_dwBaud);
        EXPECT_EQ(far.m_dwBaud, asked.m_dwBaud);
        EXPECT_EQ(far.m_nStopBits, asked.m_nStopBits);
        EXPECT_EQ(far.m_eFlow, asked.m_eFlow);
        // Two outcomes are allowed: the terminal keeps both data bits and parity as asked, or it
        // runs 8 bits without parity. A mixture of the two fails.
        bool kept = far.m_nDataBits == asked.m_nDataBits && far.m_nParity == asked.m_nParity;
        bool forced = far.m_nDataBits == 8 && far.m_nParity == NOPARITY;
        EXPECT_TRUE(kept || forced) << FrameText(far).size();
        // Built from the far side's view, in the order NotTaken uses. If 6m2 is forced to 8 bits
        // without parity, the list is "6 data bits not taken: running 8" and "mark parity not
        // taken: running none". If the frame was kept, the list is empty.
        std::vector<std::wstring> expected;
        if (far.m_nDataBits != asked.m_nDataBits)
            expected.push_back(std::to_wstring(asked.m_nDataBits) + L" data bits not taken: running 8");
        if (far.m_nParity != asked.m_nParity)
            expected.push_back(std::wstring(ParityLabel(asked.m_nParity)) + L" parity not taken: running none");
        EXPECT_EQ(NotTaken(asked, result.m_running), expected);
        if (asked.m_eFlow == EFlowControl::XonXoff) {
            EXPECT_EQ(t.c_cc[VSTART], 0x11);
            EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        }
    }
}

TEST_F(LineOverPty, SettingsSetWhileClosedAreTheLinesAtOpen) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(link.SetLine(Line(57600, L"7e2", EFlowControl::RtsCts)).m_eOutcome, SLineResult::EOutcome::Stored);
    ASSERT_TRUE(link.Open());
    termios2 t = FarSide();
    EXPECT_EQ(t.c_ospeed, 57600u);
    // Stop bits and flow control are checked against what was asked. The 7 data bits and even
    // parity may be dropped by the terminal, so they are covered only by comparing ReadLine with
    // the far side below.
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), CSTOPB | CRTSCTS);
    SLineSettings running;
    ASSERT_TRUE(link.ReadLine(&running));
    EXPECT_EQ(running, SettingsOfFarSide(t));
}

}  // namespace
