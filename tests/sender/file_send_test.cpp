// A file sent through the link's transmit ring over a pseudo-terminal: byte for byte, paced
// after lines and chunks, and stopped by a cancel, a lost line, a closed port or a file
// that goes away; every stop leaves the ring empty and counts as sent exactly what the
// pump wrote (the capture's TX rows), which is what the far end gets.
#include "sender/file_send.h"
#include "sender_fixture.h"

#include <sys/stat.h>

namespace {

using namespace sendertest;
using wl::sender::CFileSend;
using wl::sender::EPace;
using wl::sender::ESendState;
using wl::sender::SPace;

bool Has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

class FileSend : public PtySend {
protected:
    // Runs the slices while the far end reads, until the send ends and everything arrived.
    testing::AssertionResult SendAll(CFileSend& send) {
        return Until(
            [&] {
                far += ReadFar();
                send.Step();
                return !send.IsSending() && far.size() >= send.Progress().m_nSent;
            },
            "the whole file sent and read");
    }
    // Runs the slices with the far end not reading, until the line takes nothing more: the
    // pseudo-terminal full, bytes waiting in the ring.
    testing::AssertionResult FillTheLine(CFileSend& send) {
        std::uint64_t last = 0;
        int still = 0;
        return Until(
            [&] {
                send.Step();
                const std::uint64_t sent = send.Progress().m_nSent;
                still = sent == last && sent > 0 && !link.TxRing().IsEmpty() ? still + 1 : 0;
                last = sent;
                return still >= 10 || !send.IsSending();
            },
            "the line full");
    }
    // After a stop: the ring holds nothing, the capture holds exactly what was counted,
    // and the far end gets exactly that, the file's first bytes.
    void ExpectConsistentStop(const CFileSend& send, const std::string& data) {
        const std::uint64_t sent = send.Progress().m_nSent;
        EXPECT_TRUE(link.TxRing().IsEmpty()) << "what the ring held is discarded";
        EXPECT_EQ(Transmitted(), data.substr(0, sent)) << "counted as sent is what the pump wrote";
        EXPECT_LE(sent + send.Progress().m_nDiscarded, data.size());
    }

    std::string far;
};

TEST_F(FileSend, TheFileArrivesByteForByteThroughTheRingAndEachWriteIsCaptured) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    const std::string data = RandomBytes(300 * 1024);
    CFileSend send;
    ASSERT_TRUE(send.Start(WriteFile("data.bin", data), SPace{}, &link));
    ASSERT_TRUE(SendAll(send));
    EXPECT_EQ(send.Progress().m_eState, ESendState::Done);
    EXPECT_EQ(send.Progress().m_nSent, data.size());
    EXPECT_EQ(send.Progress().m_nDiscarded, 0u);
    EXPECT_TRUE(far == data) << far.size() << " bytes came of " << data.size();
    EXPECT_TRUE(Transmitted() == data) << "the TX rows";
    EXPECT_EQ(link.TxRing().Overflows(), 0u) << "never more queued than the ring has room for";
    EXPECT_EQ(owner.CountOf("TxOverflow"), 0u);
    EXPECT_TRUE(Has(send.Progress().m_strMessage, L"Sent data.bin: 307200 bytes in ")) << wl::ToUtf8(send.Progress().m_strMessage);
    EXPECT_TRUE(log.Contains(L"send file data.bin: 307200 bytes\n"));
    EXPECT_TRUE(log.Contains(L"wrote ")) << "the pump's own lines, as for xmit";
    EXPECT_EQ(send.Step(), -1);

    CFileSend empty;
    ASSERT_TRUE(empty.Start(WriteFile("empty.bin", ""), SPace{}, &link));
    EXPECT_EQ(empty.Step(), -1);
    EXPECT_EQ(empty.Progress().m_eState, ESendState::Done);
}

TEST_F(FileSend, PacingWaitsAfterEachLineOrChunkUntilItHasLeftAndForTheDelay) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    struct Row {
        SPace pace;
        std::string data;
        std::vector<std::string> pieces;
    } rows[] = {
        {{EPace::PerLine, 50, 0}, "AT\r\nATI\r\nX", {"AT\r\n", "ATI\r\n", "X"}},
        {{EPace::PerLine, 50, 0}, "\n\nab\n", {"\n", "\n", "ab\n"}},
        {{EPace::PerChunk, 50, 3}, "abcdefgh", {"abc", "def", "gh"}},
    };
    // A zero slice is a machine so busy that every slice ends after one step, even the
    // one in which the piece left.
    const wl::sender::Clock::duration slices[] = {std::chrono::milliseconds(4), wl::sender::Clock::duration::zero()};
    for (const auto slice : slices) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.data + (slice == slice.zero() ? " (zero slice)" : ""));
            far.clear();
            CFileSend send;
            send.SetSliceLength(slice);
            const auto t0 = wl::sender::Clock::now();
            ASSERT_TRUE(send.Start(WriteFile("paced.txt", row.data), row.pace, &link, t0));
            std::size_t expected = 0;
            for (std::size_t i = 0; i < row.pieces.size(); ++i) {
                const auto at = t0 + std::chrono::milliseconds(50 * i);
                // Just before the delay is over nothing more goes; at its end the next piece.
                if (i > 0) {
                    EXPECT_GT(send.Step(at - std::chrono::milliseconds(10)), 0);
                }
                EXPECT_EQ(send.Progress().m_nSent, expected);
                int wait = send.Step(at);
                expected += row.pieces[i].size();
                // A slice is 4 ms of the real clock: on a busy machine the piece may need more
                // than one to leave, all at the same told time; the one that sees it gone
                // times the delay and says so.
                ASSERT_TRUE(Until(
                    [&] {
                        if (send.Progress().m_nSent >= expected) return true;
                        wait = send.Step(at);
                        return false;
                    },
                    "the piece left"));
                EXPECT_EQ(send.Progress().m_nSent, expected) << "piece " << i;
                EXPECT_EQ(wait, i + 1 < row.pieces.size() ? 50 : -1) << "piece " << i;
            }
            ASSERT_TRUE(Until([&] { return (far += ReadFar()).size() >= row.data.size(); }, "the paced file"));
            EXPECT_EQ(far, row.data);
            EXPECT_EQ(send.Progress().m_eState, ESendState::Done);
        }
    }
}

TEST_F(FileSend, ACancelStopsAtOnceDiscardsWhatTheRingHoldsAndCountsOnlyWhatWasWritten) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    const std::string data = RandomBytes(1 << 20, 11);
    CFileSend send;
    ASSERT_TRUE(send.Start(WriteFile("big.bin", data), SPace{}, &link));
    ASSERT_TRUE(FillTheLine(send));
    ASSERT_TRUE(send.IsSending());
    send.Cancel();
    EXPECT_EQ(send.Progress().m_eState, ESendState::Cancelled);
    EXPECT_GT(send.Progress().m_nDiscarded, 0u) << "the line was full, so the ring held bytes";
    ExpectConsistentStop(send, data);
    const std::wstring& message = send.Progress().m_strMessage;
    EXPECT_TRUE(Has(message, L"Send of big.bin cancelled: ") && Has(message, L" of 1048576 bytes sent") &&
                Has(message, L" queued bytes discarded."))
        << wl::ToUtf8(message);
    EXPECT_EQ(send.Step(), -1);
    // The far end gets what was written, and no more once it has read it all.
    const std::uint64_t sent = send.Progress().m_nSent;
    ASSERT_TRUE(Until([&] { return (far += ReadFar()).size() >= sent; }, "the bytes written before the cancel"));
    EXPECT_TRUE(far == data.substr(0, sent)) << far.size() << " bytes came, " << sent << " sent";
    // The link goes on as before: the send line's text after it goes out alone.
    ASSERT_TRUE(link.QueueTransmit(CString(L"AT\r")));
    ASSERT_TRUE(Until([&] { return (far += ReadFar()).size() >= sent + 3; }, "the next text"));
    EXPECT_EQ(far.substr(sent), "AT\r");
}

TEST_F(FileSend, ALostLineOrAClosedPortStopsTheSendAndSaysSo) {
    struct Row {
        const char* what;
        const wchar_t* message;
    } rows[] = {{"lose", L"Send of big.bin stopped: the line was lost; "}, {"close", L"Send of big.bin stopped: the port was closed; "}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        wltest::PtyPair line(L"PTYL:");
        ASSERT_TRUE(line.Ok());
        link.SetPort(L"PTYL:");
        ASSERT_TRUE(link.Open());
        const std::string before = Transmitted();
        const std::string data = RandomBytes(1 << 20, 5);
        CFileSend send;
        ASSERT_TRUE(send.Start(WriteFile("big.bin", data), SPace{}, &link));
        ASSERT_TRUE(FillTheLine(send));
        if (std::string(row.what) == "lose") {
            line.CloseMaster();
            ASSERT_TRUE(ServeUntil([&] { return !link.IsMonitorRunning(); }, "the monitor ending on the hang-up"));
        } else {
            link.Close();
        }
        EXPECT_EQ(send.Step(), -1);
        EXPECT_EQ(send.Progress().m_eState, ESendState::Failed);
        EXPECT_TRUE(Has(send.Progress().m_strMessage, row.message)) << wl::ToUtf8(send.Progress().m_strMessage);
        EXPECT_TRUE(link.TxRing().IsEmpty());
        EXPECT_EQ(Transmitted().substr(before.size()), data.substr(0, send.Progress().m_nSent));
        link.Close();
        link.SetPort(L"PTYS:");
    }
}

TEST_F(FileSend, AFileThatGoesAwayOrShrinksDuringTheSendStopsIt) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    struct Row {
        const char* what;
        const wchar_t* message;
    } rows[] = {
        {"remove", L"the file was removed during the send"},
        {"replace", L"the file was replaced during the send"},
        {"truncate", L"the file got shorter during the send"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        far.clear();
        const std::string mark = Transmitted();
        const std::string data = RandomBytes(1 << 20, 3);
        const std::string path = WriteFile("going.bin", data);
        CFileSend send;
        ASSERT_TRUE(send.Start(path, SPace{}, &link));
        ASSERT_TRUE(FillTheLine(send));
        const std::string what = row.what;
        if (what == "remove") std::filesystem::remove(path);
        if (what == "replace") std::filesystem::rename(WriteFile("other.bin", "other"), path);
        if (what == "truncate") std::filesystem::resize_file(path, 0);
        // The name is looked at every 50 ms; a shorter file shows when the next read comes.
        ASSERT_TRUE(Until(
            [&] {
                far += ReadFar();
                send.Step(wl::sender::Clock::now() + std::chrono::milliseconds(60));
                return !send.IsSending();
            },
            "the send stopping"));
        EXPECT_EQ(send.Progress().m_eState, ESendState::Failed);
        EXPECT_TRUE(Has(send.Progress().m_strMessage, row.message)) << wl::ToUtf8(send.Progress().m_strMessage);
        EXPECT_TRUE(link.TxRing().IsEmpty());
        EXPECT_EQ(Transmitted().substr(mark.size()), data.substr(0, send.Progress().m_nSent));
        // What the far end has not read yet is left for the next row's count.
        ASSERT_TRUE(Until([&] { return (far += ReadFar()).size() >= send.Progress().m_nSent; }, "the bytes written"));
    }
}

TEST_F(FileSend, AFileThatCannotBeSentSaysWhyAndQueuesNothing) {
    ASSERT_TRUE(pty.Ok());
    const std::string readable = WriteFile("ok.bin", "data");
    const std::string locked = WriteFile("locked.bin", "data");
    ::chmod(locked.c_str(), 0);
    const bool root = ::geteuid() == 0;
    struct Row {
        std::string path;
        bool open;
        const wchar_t* message;
    } rows[] = {
        {(folder / "missing.bin").string(), true, L"Cannot send missing.bin: No such file or directory."},
        {folder.string(), true, L": it is a folder."},
        {"/dev/null", true, L"Cannot send null: it is not a regular file."},
        {locked, true, root ? nullptr : L"Cannot send locked.bin: Permission denied."},
        {readable, false, L"Cannot send ok.bin: the port is not open."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        if (row.message == nullptr) continue;  // the administrator reads any file
        if (row.open) {
            ASSERT_TRUE(link.Open());
        }
        CFileSend send;
        EXPECT_FALSE(send.Start(row.path, SPace{}, &link));
        EXPECT_EQ(send.Progress().m_eState, ESendState::Failed);
        EXPECT_TRUE(Has(send.Progress().m_strMessage, row.message)) << wl::ToUtf8(send.Progress().m_strMessage);
        EXPECT_EQ(send.Step(), -1);
        std::wstring why;
        if (row.open) {
            EXPECT_FALSE(wl::sender::CanSendFile(row.path, why));
        }
        link.Close();
    }
    CFileSend none;
    EXPECT_FALSE(none.Start(readable, SPace{}, nullptr));
    EXPECT_TRUE(Has(none.Progress().m_strMessage, L"the port is not open"));
    EXPECT_TRUE(Transmitted().empty());
    EXPECT_TRUE(link.TxRing().IsEmpty());
}

}  // namespace
