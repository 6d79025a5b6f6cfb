// The capture of live links: a session with the virtual modem, and a pseudo-terminal
// peer flooding, hanging up, and the window opened and closed during the flood. Every
// byte the link received is in the capture, byte for byte.
#include "viewer_fixture.h"

#include "capture/link_recorder.h"
#include "platform/virtual/install.h"
#include "platform/virtual/virtualboard.h"
#include "support/bound.h"
#include "support/link_fixture.h"
#include "support/pty_pair.h"
#include "viewer/capture_launcher.h"

#include <QClipboard>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

using wl::viewer::CCaptureWindow;

std::string ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    QByteArray all = f.readAll();
    return std::string(all.constData(), static_cast<std::size_t>(all.size()));
}

// Equal, or where the two first differ: a flood is too long to print.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    auto last = std::mismatch(got.rbegin(), got.rend(), want.rbegin(), want.rend());
    std::size_t first = static_cast<std::size_t>(at.first - got.begin());
    std::size_t end = got.size() - static_cast<std::size_t>(last.first - got.rbegin());
    std::size_t pos = want.find(got.substr(first, std::min<std::size_t>(16, got.size() - first)));
    return testing::AssertionFailure() << got.size() << " bytes where " << want.size() << " were sent, apart from "
                                       << first << " to " << end << "; what came there was sent at " << pos;
}

std::string SavedRaw(CCaptureWindow& window) {
    QTemporaryDir dir;
    const QString path = dir.filePath("raw.bin");
    if (!window.SaveTo(path, false, wl::viewer::ESaveFormat::RawReceived)) return "<not saved>";
    return ReadAll(path);
}

// The far end of the line writing a flood in pieces on its own thread, so that a test
// whose wait runs out can stop it and still join it: the link goes on reading while the
// test serves the window, and the piece under way gets through.
class CFarEnd {
public:
    CFarEnd(wltest::PtyPair& pty, const std::string& data)
        : m_thread([this, &pty, data] {
              for (std::size_t at = 0; at < data.size() && !m_bStop; at += kPiece)
                  pty.WriteMaster(data.substr(at, kPiece));
              m_bDone = true;
          }) {}
    // Stops after the piece under way, serving the window until that is through.
    void Finish(wltest::OwnerStandIn& owner) {
        m_bStop = true;
        owner.ServeUntil([&] { return m_bDone.load(); });
        m_thread.join();
    }
    bool Done() const { return m_bDone; }

private:
    static constexpr std::size_t kPiece = 4096;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDone{false};
    std::thread m_thread;
};

// The link's tests' fixture with the capture's recorder on the link and a window to read.
class LiveCapture : public wltest::LinkFixture {
protected:
    explicit LiveCapture(const wchar_t* port) : LinkFixture(port) {
        link.SetObserver(&recorder);
        DrainOnDataArrived();
    }
    void TearDown() override {
        link.Close();
        link.SetObserver(nullptr);
    }
    CCaptureWindow& Window() {
        if (!window) {
            window = std::make_unique<CCaptureWindow>(journal);
            window->resize(760, 420);
            window->show();
        }
        window->Refresh();
        return *window;
    }
    std::vector<std::string> Marks() {
        std::vector<std::string> out;
        auto& rows = Window().Rows();
        for (std::uint64_t r = rows.Begin(); r < rows.End(); ++r) {
            std::wstring text = rows.TextOf(r);
            out.push_back(std::string(text.begin(), text.end()));
        }
        return out;
    }

    wl::capture::CJournal journal{std::size_t{64} << 20};
    wl::capture::CLinkRecorder recorder{journal};
    std::unique_ptr<CCaptureWindow> window;
};

class VirtualModemCapture : public LiveCapture {
protected:
    VirtualModemCapture() : LiveCapture(L"COM2:") {
        wl::ResetVirtualBoard();
        wl::InstallVirtualBoard();
    }
    ~VirtualModemCapture() override { wl::ResetVirtualBoard(); }

    void Exchange(const wchar_t* command, const std::string& ending) {
        const std::size_t before = owner.Received().size();
        ASSERT_TRUE(link.QueueTransmit(CString(command)));
        ASSERT_TRUE(ServeUntil(
            [&] {
                std::string got = owner.Received().substr(before);
                return got.size() >= ending.size() && got.compare(got.size() - ending.size(), ending.size(), ending) == 0;
            },
            "the modem's answer"));
    }
};

class PtyCapture : public LiveCapture {
protected:
    PtyCapture() : LiveCapture(L"PTYC:"), pty(L"PTYC:") {}
    wltest::PtyPair pty;
};

}  // namespace

TEST_F(VirtualModemCapture, ASessionReadsFollowsSearchesCopiesAndSaves) {
    ASSERT_TRUE(link.Open());
    link.SetDtr(true);
    Exchange(L"AT\r", "OK\r\n");
    Exchange(L"AT+CSQ\r", "OK\r\n");
    link.SetRts(false);
    link.SetRts(true);
    ASSERT_TRUE(ServeUntil([&] { return journal.RecordCount() > 0 && (Window(), true); }, "records"));

    // The rows hold the session in order: the port, the lines, what was sent and what came.
    std::vector<std::string> texts = Marks();
    auto has = [&](const std::string& s) { return std::find(texts.begin(), texts.end(), s) != texts.end(); };
    EXPECT_EQ(texts.front(), "open COM2:");
    EXPECT_TRUE(has("DTR on"));
    EXPECT_TRUE(has("AT+CSQ\r"));
    EXPECT_TRUE(has("+CSQ: 18,99\r\n"));
    EXPECT_TRUE(has("RTS off"));
    EXPECT_TRUE(Window().View().IsFollowing());
    EXPECT_EQ(Window().View().RowOfLine(Window().View().LineCount() - 1), Window().Rows().End() - 1);

    Window().SetQuery("csq", false);
    EXPECT_EQ(Window().Search().Count(Window().Rows()), 3u);  // the command, its echo, the answer
    Window().View().SelectAll();
    Window().CopySelection(false);
    EXPECT_NE(QApplication::clipboard()->text().indexOf("+CSQ: 18,99\r\n"), -1);
    EXPECT_EQ(SavedRaw(Window()), owner.Received()) << "the raw save is what the link received";

    link.Close();
    Window().Refresh();
    EXPECT_EQ(Marks().back(), "close");
}

TEST_F(PtyCapture, AFloodOfBinaryThatHangsUpIsCapturedWholeAndTheHangUpShown) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    std::string flood(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : flood) c = static_cast<char>(random() % 256);
    std::erase(flood, '\n');  // no line end at all: the rows are cut
    CFarEnd farEnd(pty, flood);
    const bool received = owner.ServeUntil([&] { return owner.Received().size() >= flood.size(); });
    farEnd.Finish(owner);
    ASSERT_TRUE(wltest::Within(received, "the flood received"));
    pty.CloseMaster();
    ASSERT_TRUE(ServeUntil([&] { return !link.IsMonitorRunning(); }, "the monitor ending on the hang-up"));

    EXPECT_TRUE(SameBytes(SavedRaw(Window()), flood)) << "the raw save";
    auto& rows = Window().Rows();
    std::uint64_t dataRows = 0;
    for (std::uint64_t r = rows.Begin(); r < rows.End(); ++r) {
        if (rows.KindOf(r) != wl::viewer::ERowKind::Received) continue;
        ++dataRows;
        EXPECT_LE(rows.At(r).m_nLength, wl::viewer::kRowCut);
    }
    EXPECT_GE(dataRows, flood.size() / wl::viewer::kRowCut);
    EXPECT_EQ(Marks().back().rfind("hang-up: error", 0), 0u) << Marks().back();
}

TEST_F(PtyCapture, TheWindowOpenedAndClosedDuringAFloodLosesNothing) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    std::string flood;
    for (int i = 0; flood.size() < (512u << 10); ++i) flood += "line " + std::to_string(i) + " of the flood, forty chars\r\n";
    CFarEnd farEnd(pty, flood);
    // Opens and closes the window every few milliseconds while the flood comes; the far
    // end's thread is joined whatever the wait's outcome.
    wl::viewer::CCaptureLauncher launcher(journal);
    int rounds = 0;
    auto next = std::chrono::steady_clock::now();
    const bool received = owner.ServeUntil([&] {
        if (std::chrono::steady_clock::now() >= next) {
            launcher.Open();
            QApplication::processEvents();
            launcher.Window()->close();
            ++rounds;
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        }
        return farEnd.Done() && owner.Received().size() >= flood.size();
    });
    farEnd.Finish(owner);
    ASSERT_TRUE(wltest::Within(received, "the flood received"));
    EXPECT_GT(rounds, 1);
    launcher.Open();
    EXPECT_TRUE(SameBytes(SavedRaw(*launcher.Window()), flood));
    EXPECT_EQ(journal.Snapshot().Dropped(), 0u);
}
