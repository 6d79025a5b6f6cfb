// The link's reports reach the journal: a session over the scriptable driver, recorded
// in order with what the link saw; a refused control line and a failed open recorded as
// such; a hang-up recorded once.
#include "capture/link_recorder.h"
#include "link/link_fixture.h"

#include <gtest/gtest.h>

using namespace wl::capture;

namespace {

class Recorder : public LinkTest {
protected:
    Recorder() { link.SetObserver(&recorder); }
    // The journal goes before the link's own fixture closes it: close first.
    ~Recorder() override {
        link.Close();
        link.SetObserver(nullptr);
    }

    std::vector<SRecord> Records() {
        view = journal.Snapshot();
        std::vector<SRecord> out;
        view.ForEach(view.Begin(), view.End(), [&](const SRecord& r) {
            out.push_back(r);
            return true;
        });
        return out;
    }

    static std::string Text(const SRecord& r) { return {r.m_bytes.begin(), r.m_bytes.end()}; }

    CJournal journal{1 << 20};
    CLinkRecorder recorder{journal};
    CJournalSnapshot view;
};

}  // namespace

TEST_F(Recorder, ASessionIsRecordedInOrderWithWhatTheLinkSaw) {
    OpenAndWait();
    link.SetDtr(true);
    ASSERT_TRUE(link.QueueTransmit(CString(L"AT\r")));
    Dev().SetModemStatus(MS_CTS_ON | MS_DSR_ON);
    Dev().AddReceived(Bytes(std::string("OK\0\xff", 4)));
    Dev().PushEvent(EV_RXCHAR | EV_CTS);
    WaitForWaits(2);
    // A receive event alone is the data record; it makes no line-event record.
    Dev().AddReceived(Bytes("\r\n"));
    Dev().PushEvent(EV_RXCHAR);
    WaitForWaits(3);
    link.Close();

    std::vector<SRecord> r = Records();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0].m_eKind, ERecordKind::Open);
    EXPECT_EQ(Text(r[0]), "FAKE1:");
    EXPECT_EQ(r[1].m_eKind, ERecordKind::ControlLine);
    EXPECT_EQ(r[1].m_eLine, EControlLine::Dtr);
    EXPECT_TRUE(r[1].m_bOn && r[1].m_bOk);
    EXPECT_EQ(r[2].m_eKind, ERecordKind::Transmitted);
    EXPECT_EQ(Text(r[2]), "AT\r");
    EXPECT_EQ(r[3].m_eKind, ERecordKind::LineEvent);
    EXPECT_EQ(r[3].m_dwEventMask, EV_RXCHAR | EV_CTS);
    EXPECT_EQ(r[3].m_dwModemStatus, MS_CTS_ON | MS_DSR_ON);
    EXPECT_EQ(r[4].m_eKind, ERecordKind::Received);
    EXPECT_EQ(Text(r[4]), std::string("OK\0\xff", 4));
    EXPECT_EQ(r[5].m_eKind, ERecordKind::Received);
    EXPECT_EQ(Text(r[5]), "\r\n");
    EXPECT_EQ(r[6].m_eKind, ERecordKind::Close);
}

// What the pump told before a write that then failed is recorded back as unsent, with
// the write's reason, so that no TX record stands for bytes the line never got.
TEST_F(Recorder, BytesWhoseWriteFailedAreRecordedUnsentAfterTheirTransmittedRecord) {
    OpenAndWait();
    const std::shared_ptr<wltest::FakeSerialDevice> device = driver->Device();
    Dev().With([&] { Dev().failWrite = ERROR_IO_DEVICE; });
    (void)link.QueueTransmit(CString(L"AT\r"));
    Dev().With([&] { Dev().failWrite = ERROR_SUCCESS; });
    ASSERT_TRUE(link.QueueTransmit(CString(L"")));
    link.Close();
    std::vector<SRecord> r = Records();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1].m_eKind, ERecordKind::Transmitted);
    EXPECT_EQ(Text(r[1]), "AT\r");
    EXPECT_EQ(r[2].m_eKind, ERecordKind::Unsent);
    EXPECT_EQ(Text(r[2]), "AT\r");
    EXPECT_EQ(r[2].m_dwError, ERROR_IO_DEVICE);
    // The next write sends them, and says so anew.
    EXPECT_EQ(r[3].m_eKind, ERecordKind::Transmitted);
    EXPECT_EQ(Text(r[3]), "AT\r");
    EXPECT_EQ(r[4].m_eKind, ERecordKind::Close);
    const std::vector<std::uint8_t> written = device->Written();
    EXPECT_EQ(std::string(written.begin(), written.end()), "AT\r");
}

// The open is recorded with the output lines as the port has them right after it.
TEST_F(Recorder, TheOpenIsRecordedWithItsOutputLinesLevels) {
    OpenAndWait();
    DCB state{};
    state.DCBlength = sizeof state;
    ASSERT_TRUE(GetCommState(link.PortHandle(), &state));
    std::uint32_t expected = kOutputsKnown | (state.fDtrControl != DTR_CONTROL_DISABLE ? kOutputDtr : 0u) |
                             (state.fRtsControl != RTS_CONTROL_DISABLE ? kOutputRts : 0u);
    link.Close();
    std::vector<SRecord> r = Records();
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(r[0].m_eKind, ERecordKind::Open);
    EXPECT_EQ(r[0].m_dwOutputs, expected);
    EXPECT_EQ(Text(r[0]), "FAKE1:");
}

TEST_F(Recorder, ARefusedControlLineIsRecordedAsFailed) {
    OpenAndWait();
    Dev().With([&] { Dev().failEscape = ERROR_INVALID_PARAMETER; });
    link.SetRts(false);
    link.SetBreak(true);
    std::vector<SRecord> r = Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].m_eLine, EControlLine::Rts);
    EXPECT_FALSE(r[1].m_bOn);
    EXPECT_FALSE(r[1].m_bOk);
    EXPECT_EQ(r[2].m_eLine, EControlLine::Break);
    EXPECT_TRUE(r[2].m_bOn);
    EXPECT_FALSE(r[2].m_bOk);
}

TEST_F(Recorder, AFailedOpenIsRecordedWithItsReason) {
    link.SetPort(CString(L"NOSUCH9:"));
    EXPECT_FALSE(link.Open());
    std::vector<SRecord> r = Records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].m_eKind, ERecordKind::OpenFailure);
    EXPECT_EQ(Text(r[0]), "NOSUCH9:");
    EXPECT_NE(r[0].m_dwError, 0u);
}

TEST_F(Recorder, AHangUpIsRecordedOnceWithItsCode) {
    OpenAndWait();
    Dev().PushWaitFailure(ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_TRUE(owner.ServeUntil([&] { return !link.IsMonitorRunning(); })) << "monitor did not end";
    link.Close();
    std::vector<SRecord> r = Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].m_eKind, ERecordKind::HangUp);
    EXPECT_EQ(r[1].m_dwError, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(r[2].m_eKind, ERecordKind::Close);
}

// RI rising on a UART that reports a ring at its trailing edge shows only in the status
// read for the data event that came with it: that event is recorded, the next one with
// the same status is not.
TEST_F(Recorder, ADataEventWhoseModemStatusMovedIsRecorded) {
    OpenAndWait();
    Dev().SetModemStatus(MS_DSR_ON | MS_RING_ON);
    Dev().AddReceived(Bytes("\r\nRING\r\n"));
    Dev().PushEvent(EV_RXCHAR);
    WaitForWaits(2);
    Dev().AddReceived(Bytes("x"));
    Dev().PushEvent(EV_RXCHAR);
    WaitForWaits(3);
    Dev().SetModemStatus(MS_DSR_ON);
    Dev().PushEvent(EV_RING);
    WaitForWaits(4);
    link.Close();
    std::vector<SRecord> events;
    for (const SRecord& r : Records()) {
        if (r.m_eKind == ERecordKind::LineEvent) events.push_back(r);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].m_dwEventMask, EV_RXCHAR);
    EXPECT_EQ(events[0].m_dwModemStatus, DWORD(MS_DSR_ON | MS_RING_ON));
    EXPECT_EQ(events[1].m_dwEventMask, EV_RING);
    EXPECT_EQ(events[1].m_dwModemStatus, DWORD(MS_DSR_ON));
}

TEST(RecorderNames, PortNamesBecomeUtf8) {
    EXPECT_EQ(PortNameUtf8(L"COM2:"), "COM2:");
    EXPECT_EQ(PortNameUtf8(L"/dev/\u00e9\u20ac"), "/dev/\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(PortNameUtf8(nullptr), "");
}

// Reconnect after a replug: the gap in what was seen runs from the wait for the adapter
// to its return, each a record of its own after the hang-up.
TEST_F(Recorder, AReconnectMarksTheGapFromTheWaitToTheReturn) {
    g_bLinkReconnect = true;
    Dev().canReturn = true;
    OpenAndWait();
    auto lost = driver->Device();
    lost->PushWaitFailure(ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_TRUE(owner.ServeUntil([&] { return lost->AwaitingReturn(); })) << "no wait for the adapter";
    auto back = driver->NextDevice();
    lost->Return(back);
    ASSERT_TRUE(owner.ServeUntil([&] { return back->WaitsEntered() >= 1; })) << "no wait on the adapter that is back";
    g_bLinkReconnect = false;
    link.Close();
    std::vector<SRecord> r = Records();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1].m_eKind, ERecordKind::HangUp);
    EXPECT_EQ(r[2].m_eKind, ERecordKind::Waiting);
    EXPECT_EQ(r[3].m_eKind, ERecordKind::Returned);
    EXPECT_EQ(Text(r[3]), "FAKE1:");
    EXPECT_LE(r[2].m_tUs, r[3].m_tUs);
    EXPECT_EQ(r[4].m_eKind, ERecordKind::Close);
}
