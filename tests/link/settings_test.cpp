/*
 * Checks how the link turns frame and speed texts into a DCB, and what Open, Close and SetPort do
 * when a step fails. The decoding table calls DecodeFrameSpec directly; the other tests script the
 * fake device, drive the link, then compare the state last written, the calls made and the log.
 * Scripting comes before Open, because opening already reads and writes the port state. A device
 * looked at after Close is held beforehand, since the driver then hands out the next open's.
 */
#include "link_fixture.h"

#include "platform/core/kernel.h"

#include <cwchar>
#include <string>

namespace {

// One frame text with the three DCB fields it decodes to. A bad parity or stop character does not
// stop decoding: the field falls back to no parity or one stop bit.
struct FrameCase {
    std::wstring frame;
    int byteSize, parity, stopBits;
    // The whole log expected, so an empty string means that nothing may be logged.
    const wchar_t* log;
};

// Complaints give the character code in hex: 'x' is 78, and a missing character counts as 00. The
// byte size is not range checked: an empty frame gives 0 - 48 = -48, whose low eight bits are 208,
// and a code ending in 0x0E gives 14 - 48 = -34, so 222.
const FrameCase kFrames[] = {
    {L"8n1", 8, NOPARITY, ONESTOPBIT, L""},
    {L"7e1", 7, EVENPARITY, ONESTOPBIT, L""},
    {L"8N2", 8, NOPARITY, TWOSTOPBITS, L""},
    {L"8o1", 8, ODDPARITY, ONESTOPBIT, L""},
    {L"5M1", 5, MARKPARITY, ONESTOPBIT, L""},
    {L"6s2", 6, SPACEPARITY, TWOSTOPBITS, L""},
    {L"8x1", 8, NOPARITY, ONESTOPBIT, L"invalid parity spec 78\n"},
    {L"8X1", 8, NOPARITY, ONESTOPBIT, L"invalid parity spec 58\n"},
    {L"8n3", 8, NOPARITY, ONESTOPBIT, L"invalid stopbiots spec 33\n"},
    {L"8", 8, NOPARITY, ONESTOPBIT, L"invalid parity spec 00\ninvalid stopbiots spec 00\n"},
    {L"", 208, NOPARITY, ONESTOPBIT, L"invalid parity spec 00\ninvalid stopbiots spec 00\n"},
    // Any character code a wide string can hold, without overflow (found by fuzz_frame_speed):
    // the byte size is the low eight bits of the code less '0'.
    {std::wstring(1, static_cast<wchar_t>(-2147483634)), 222, NOPARITY, ONESTOPBIT,
     L"invalid parity spec 00\ninvalid stopbiots spec 00\n"},
    {std::wstring(1, WCHAR_MIN) + L"n1", 208, NOPARITY, ONESTOPBIT, L""},
    {std::wstring(1, WCHAR_MAX) + L"e2", 207, EVENPARITY, TWOSTOPBITS, L""},
    {L"8" + std::wstring(1, static_cast<wchar_t>(-1)) + L"1", 8, NOPARITY, ONESTOPBIT, L"invalid parity spec ffffffff\n"},
};

TEST(FrameSpec, DecodingTable) {
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(testing::Message() << "frame " << testing::PrintToString(c.frame));
        // A capture for each row keeps one row's complaints out of the next comparison.
        wltest::LogCapture log;
        DCB dcb{};
        DecodeFrameSpec(c.frame, dcb);
        EXPECT_EQ(dcb.ByteSize, c.byteSize);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(dcb.StopBits, c.stopBits);
        EXPECT_EQ(log.Text(), c.log);
    }
}

using Settings = LinkTest;

// The prefix picks the base: 0x2580 is hex for 9600, and 010 is octal for 8. Text without a number
// reads as 0.
TEST_F(Settings, SpeedTextIsReadWithBaseZero) {
    struct {
        const wchar_t* text;
        DWORD baud;
    } rows[] = {{L"115200", 115200}, {L"0x2580", 9600}, {L"010", 8}, {L"2400", 2400}, {L"fast", 0}};
    OpenAndWait();
    for (const auto& row : rows) {
        // True even for "fast": the result tells whether the port took the state, and this device
        // takes a baud rate of 0.
        EXPECT_TRUE(link.SetSpeed(row.text));
        EXPECT_EQ(Dev().LastState().BaudRate, row.baud);
    }
}

TEST_F(Settings, OtherFieldsAndTheControlLinesAreWrittenBackAsRead) {
    DCB start{};
    start.DCBlength = sizeof start;
    start.fDtrControl = DTR_CONTROL_ENABLE;
    start.fRtsControl = RTS_CONTROL_HANDSHAKE;
    start.fOutxCtsFlow = 1;
    start.XonChar = 0x11;
    // Set before opening, so that this is the state the link reads and later writes back.
    Dev().SetState(start);
    OpenAndWait();
    EXPECT_TRUE(link.SetFrame(L"7e1"));
    DCB now = Dev().LastState();
    EXPECT_EQ(now.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(now.fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(now.fOutxCtsFlow, 1u);
    EXPECT_EQ(now.XonChar, 0x11);
    EXPECT_EQ(now.ByteSize, 7);
    // The numbers are the values of DTR_CONTROL_ENABLE (1) and RTS_CONTROL_HANDSHAKE (2).
    EXPECT_EQ(log.Text(), L"dtr: 1  rts: 2\n");
}

// False here means not applied to a port; the text is kept and the next Open writes it.
TEST_F(Settings, OnAClosedLinkOnlyTheTextIsStored) {
    EXPECT_FALSE(link.SetSpeed(L"9600"));
    EXPECT_EQ(log.Text(), L"");
    EXPECT_EQ(Dev().Calls().size(), 0u);
    ASSERT_TRUE(link.Open());
    EXPECT_EQ(Dev().LastState().BaudRate, 9600u);
}

TEST_F(Settings, StateReadAndWriteFailuresAreLoggedAndOpenGoesOn) {
    Dev().failGetState = ERROR_GEN_FAILURE;
    EXPECT_TRUE(link.Open());
    EXPECT_TRUE(link.HasMonitor());
    EXPECT_TRUE(log.Contains(L"GetCommStateERROR: A device attached to the system is not functioning.\n"));
    link.Close();

    // Set anew after Close, as the next open gets another device.
    Dev().failSetState = ERROR_INVALID_PARAMETER;
    EXPECT_TRUE(link.Open());
    EXPECT_TRUE(log.Contains(L"SetCommStateERROR: The parameter is incorrect.\n"));
    EXPECT_FALSE(link.SetSpeed(L"123"));
}

TEST_F(Settings, OpenFailuresLeaveTheLinkClosedAndSayWhy) {
    link.SetPort(L"NONE9:");
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(log.Text(), L"CreateFile('NONE9:')ERROR: The system cannot find the file specified.\n");

    // Held by another program.
    link.SetPort(L"FAKE1:");
    CSerialLink other;
    other.SetPort(L"FAKE1:");
    ASSERT_TRUE(other.Open());
    // Drops the NONE9: line, as the comparison below takes in the whole log.
    log.Clear();
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.IsOpen());
    other.Close();
    EXPECT_EQ(log.Text(),
              L"CreateFile('FAKE1:')ERROR: The process cannot access the file because it is being used by another "
              L"process.\n");
}

TEST_F(Settings, ArmingFailureLeavesThePortOpenWithoutMonitor) {
    Dev().failSetMask = ERROR_GEN_FAILURE;
    // False does not mean closed here: the port is still held, and the caller has to Close it.
    EXPECT_FALSE(link.Open());
    EXPECT_TRUE(link.IsOpen());
    EXPECT_FALSE(link.HasMonitor());
    EXPECT_TRUE(log.Contains(L"SetCommMaskERROR: "));
    auto device = driver->Device();
    link.Close();
    EXPECT_TRUE(device->Closed());
    EXPECT_FALSE(link.IsOpen());
}

// No room for the monitor thread: the log says so, the port stays open and Open reports
// success all the same; Close then has no monitor to wake and goes straight to the port.
TEST_F(Settings, AMonitorThatCannotBeCreatedIsLoggedAndCloseWaitsForNone) {
    wl::FailThreadCreationForTest(true);
    bool opened = link.Open();
    // Switched back before any check, so that a failing one cannot leave thread creation disabled.
    wl::FailThreadCreationForTest(false);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_FALSE(link.HasMonitor());
    EXPECT_FALSE(link.IsMonitorRunning());
    EXPECT_TRUE(log.Contains(L"ERROR creating NHthread\nERROR: Not enough storage is available to process this command.\n"))
        << log.Text();
    auto device = driver->Device();
    // Calls up to here belong to Open; the ones after this count are Close's own.
    std::size_t before = device->Calls().size();
    link.Close();
    std::vector<std::string> calls = device->Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              std::vector<std::string>{"Close"})
        << "Close woke a monitor that never ran";
    EXPECT_EQ(device->WaitsEntered(), 0);
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(Settings, SetPortClosesOnlyForANewName) {
    OpenAndWait();
    link.SetPort(L"FAKE1:");
    EXPECT_TRUE(link.IsOpen());
    link.SetPort(L"FAKE2:");
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.HasMonitor());
    EXPECT_EQ(link.Port().Str(), L"FAKE2:");
    link.Close();  // closing a closed link does nothing
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(Settings, OpenOnAnOpenLinkKeepsItAndStartsNoSecondMonitor) {
    OpenAndWait();
    HANDLE port = link.PortHandle();
    EXPECT_TRUE(link.Open());
    // The same handle and a single driver open show that the second Open returned early.
    EXPECT_EQ(link.PortHandle(), port);
    EXPECT_EQ(driver->opens, 1);
    EXPECT_EQ(Dev().WaitsEntered(), 1);

    // A monitor that ended by itself is replaced by a fresh open.
    Dev().PushWaitFailure(ERROR_DEVICE_NOT_CONNECTED);
    // Open replaces the port only once the monitor has ended; called earlier, it would keep the
    // old one.
    ASSERT_TRUE(ServeUntil([&] { return !link.IsMonitorRunning(); }, "the monitor's end"));
    EXPECT_TRUE(log.Contains(L"WaitCommEventERROR: The device is not connected.\n"));
    auto old = driver->Device();
    EXPECT_TRUE(link.Open());
    EXPECT_TRUE(old->Closed());
    EXPECT_EQ(driver->opens, 2);
    EXPECT_TRUE(link.HasMonitor());
}

}  // namespace
