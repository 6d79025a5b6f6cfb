#include "link_fixture.h"

#include "platform/core/kernel.h"

namespace {

std::wstring Hex(const std::wstring& typed) {
    CString out;
    ParseHexPairs(typed, out);
    return out.Str();
}

TEST(HexPairs, ParsingTable) {
    struct {
        const wchar_t* typed;
        std::wstring bytes;
    } rows[] = {
        {L"41 42", L"AB"},
        {L"4 1", L"A"},
        {L"4x1", L"A"},
        {L"414", L"A"},
        {L"0d0A", L"\r\n"},
        {L"00", std::wstring(1, L'\0')},
        {L"xyz", L""},
        {L"", L""},
        {L"\u0141\u0142", std::wstring(1, static_cast<wchar_t>(0xAB))},  // low 8 bits are "A" and "B"
        {L"ff FF", L"\u00ff\u00ff"},
    };
    for (const auto& row : rows) EXPECT_EQ(Hex(row.typed), row.bytes) << std::wstring(row.typed).size();
    int value = -1;
    EXPECT_FALSE(HexDigitValue(L'g', &value));
    EXPECT_TRUE(HexDigitValue(L'f', &value));
    EXPECT_EQ(value, 15);
}

using Handoff = LinkTest;

TEST_F(Handoff, TextGoesOutOneBytePerCharacter) {
    OpenAndWait();
    EXPECT_TRUE(link.QueueTransmit(CString(L"AT") + L"\r"));
    EXPECT_TRUE(link.QueueTransmit(L"\u20ac\u00e9"));
    EXPECT_EQ(Dev().Written(), (std::vector<std::uint8_t>{0x41, 0x54, 0x0D, 0xAC, 0xE9}));
    EXPECT_EQ(log.Text(), L"wrote 3 bytes\nwrote 2 bytes\n");
    EXPECT_EQ(owner.CountOf("Xmt"), 2u);
}

TEST_F(Handoff, PartialWritesTakeMorePassesAndAZeroWriteEndsThePump) {
    OpenAndWait();
    Dev().With([&] { Dev().writeLimit = 2; });
    EXPECT_TRUE(link.QueueTransmit(L"hello"));
    EXPECT_EQ(Dev().Written(), Bytes("hello"));
    EXPECT_EQ(log.Text(), L"wrote 5 bytes\n");

    Dev().With([&] { Dev().writeLimit = 0; });
    log.Clear();
    EXPECT_TRUE(link.QueueTransmit(L"rest"));
    EXPECT_EQ(log.Text(), L"");
    EXPECT_EQ(link.TxRing().Count(), 4);
}

TEST_F(Handoff, WrappedQueueIsWrittenInTwoSpans) {
    OpenAndWait();
    link.TxRing().SetStateForTest(500, 500, 0);
    std::wstring text(1024, L'q');
    EXPECT_TRUE(link.QueueTransmit(text));
    auto calls = Dev().Calls();
    std::vector<std::string> writes;
    for (const auto& c : calls)
        if (c.rfind("Write", 0) == 0) writes.push_back(c);
    EXPECT_EQ(writes, (std::vector<std::string>{"Write 524", "Write 500"}));
    EXPECT_EQ(log.Text(), L"wrote 1024 bytes\n");
}

// A full transmit ring must still be written out: without a write under way no
// transmit-empty event comes, and every later text meets the full ring at once.
TEST_F(Handoff, FullTransmitRingIsWrittenOut) {
    OpenAndWait();
    Dev().With([&] { Dev().writeLimit = 0; });
    EXPECT_TRUE(link.QueueTransmit(std::wstring(1020, L'a')));
    EXPECT_FALSE(link.QueueTransmit(std::wstring(10, L'b')));
    EXPECT_EQ(link.TxRing().Count(), 1024);  // 4 queued, 6 dropped
    EXPECT_EQ(link.TxRing().Overflows(), 1u);
    EXPECT_EQ(owner.CountOf("TxOverflow"), 1u);

    Dev().With([&] { Dev().writeLimit = 0xFFFFFFFFu; });
    EXPECT_FALSE(link.QueueTransmit(L"c"));  // meets the full ring, which is then written
    EXPECT_EQ(link.TxRing().Count(), 0);
    std::vector<std::uint8_t> expected(1020, 'a');
    expected.insert(expected.end(), 4, 'b');
    EXPECT_EQ(Dev().Written(), expected);
    EXPECT_TRUE(log.Contains(L"wrote 1024 bytes\n"));
}

TEST_F(Handoff, TextQueuedWhileClosedGoesOutAfterTheNextOpen) {
    EXPECT_TRUE(link.QueueTransmit(L"AT\r"));
    EXPECT_EQ(log.Text(),
              L"GetCommModemStatusERROR: The handle is invalid.\n"
              L"GetCommStateERROR: The handle is invalid.\n"
              L"WriteFileERROR: The handle is invalid.\n");
    EXPECT_EQ(link.TxRing().Count(), 3);
    OpenAndWait();
    Dev().PushEvent(EV_TXEMPTY);
    WaitForWaits(2);
    EXPECT_EQ(Dev().Written(), Bytes("AT\r"));
}

// A file send that stops takes back what the ring holds: none of it is written later, and
// the ring goes on from where it stood, wrapped spans included.
TEST_F(Handoff, DiscardedTransmitBytesAreNeverWritten) {
    OpenAndWait();
    Dev().With([&] { Dev().writeLimit = 0; });
    link.TxRing().SetStateForTest(1000, 1000, 0);
    EXPECT_TRUE(link.QueueTransmit(std::wstring(100, L'x')));
    EXPECT_EQ(link.DiscardTransmit(), 100);
    EXPECT_TRUE(link.TxRing().IsEmpty());
    EXPECT_EQ(link.DiscardTransmit(), 0);
    Dev().With([&] { Dev().writeLimit = 0xFFFFFFFFu; });
    EXPECT_TRUE(link.QueueTransmit(L"AT\r"));
    EXPECT_EQ(Dev().Written(), Bytes("AT\r"));
    EXPECT_EQ(link.TxRing().Overflows(), 0u);
}

// The file send's bytes go in spans, no more than fit: the rest is the caller's, nothing
// is counted as an overflow, and the pump runs as for typed text.
TEST_F(Handoff, BytesAreQueuedInSpansUpToTheRoomAndThePumpRuns) {
    OpenAndWait();
    Dev().With([&] { Dev().writeLimit = 0; });
    link.TxRing().SetStateForTest(1000, 1000, 0);
    std::vector<std::uint8_t> bytes(1500);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(link.QueueTransmitBytes(bytes.data(), 1500), 1024) << "the wrapped free span too";
    EXPECT_EQ(link.QueueTransmitBytes(bytes.data(), 1), 0);
    EXPECT_EQ(link.TxRing().Overflows(), 0u);
    EXPECT_EQ(owner.CountOf("TxOverflow"), 0u);
    EXPECT_EQ(owner.CountOf("Xmt"), 2u);
    Dev().With([&] { Dev().writeLimit = 0xFFFFFFFFu; });
    EXPECT_EQ(link.QueueTransmitBytes(bytes.data() + 1024, 476), 0) << "still full: the pump writes first";
    EXPECT_EQ(Dev().Written(), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1024));
    EXPECT_TRUE(log.Contains(L"wrote 1024 bytes\n"));
    EXPECT_EQ(link.QueueTransmitBytes(bytes.data() + 1024, 476), 476);
    EXPECT_EQ(Dev().Written(), bytes);
}

TEST_F(Handoff, DrainKeepsEveryByteZerosIncluded) {
    OpenAndWait();
    Dev().AddReceived({0x41, 0x42, 0x00, 0x43, 0xE9, 0xFF});
    Dev().PushEvent(EV_RXCHAR);
    WaitForWaits(2);
    CString text;
    EXPECT_EQ(link.DrainReceived(text), 6);
    EXPECT_EQ(text.Str(), (std::wstring{L'A', L'B', L'\0', L'C', L'\u00e9', L'\u00ff'}));
    EXPECT_TRUE(link.RxRing().IsEmpty());
}

TEST_F(Handoff, DrainOfAnEmptyRing) {
    CString text = L"stale";
    EXPECT_EQ(link.DrainReceived(text), 0);  // no event yet: nothing to wait on
    EXPECT_TRUE(text.IsEmpty());

    OpenAndWait();
    Dev().PushEvent(EV_RXCHAR);  // nothing waiting: the pump reads 0 and sets the event
    WaitForWaits(2);
    EXPECT_EQ(link.DrainReceived(text), 0);
    EXPECT_TRUE(text.IsEmpty());
}

}  // namespace
