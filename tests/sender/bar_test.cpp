// The send bar in the capture window, over a pseudo-terminal: Enter sends with each
// ending byte for byte and as "xmit" hands its text over, hex as the dialog reads it;
// the choices and the history are remembered; every control is named, reached by Tab and
// follows the zoom; a file sent from the bar shows its progress and can be cancelled; the
// start-up's --send waits for the port's open.
#include "sender/send_bar.h"
#include "sender/send_seat.h"
#include "sender_fixture.h"
#include "timeline/capture_tab.h"
#include "viewer/capture_window.h"

#include <QAbstractButton>
#include <QLabel>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <memory>
#include <map>
#include <set>

namespace {

using namespace sendertest;
using wl::sender::CSendBar;
using wl::sender::ELineEnding;

// Each test gets a seat with the link already set, but no window: the bar comes into being at the
// first call of Bar(). A test can thus check what happens before there is a window, or drop the
// window and build a second one on the same seat.
class SendBar : public PtySend {
protected:
    // Removing "send" removes the keys below it too, so each test starts without remembered
    // choices or history. This is done once here and not in Bar(), so that a bar built again
    // within a test finds what the first one stored.
    SendBar() {
        QSettings settings("wrenline", "wrenline");
        settings.remove("send");
        seat.SetLink(&link);
    }
    // The window goes first, while the seat and the link its bar works with are still there. The
    // seat then lets go of the link before the base class takes down its own part.
    void TearDown() override {
        window.reset();
        seat.SetLink(nullptr);
        PtySend::TearDown();
    }
    // Gives the same bar until the window is reset, then builds a new one. The events are run once
    // after show, so that the layout is settled before a test reads sizes.
    CSendBar& Bar() {
        if (!window) {
            window = std::make_unique<wl::viewer::CCaptureWindow>(journal);
            wl::sender::AddSendBar(*window, seat);
            window->resize(900, 480);
            window->show();
            QApplication::processEvents();
        }
        return *seat.Bar();
    }
    // Replaces whatever the line held and presses Return. It does not wait for the bytes, which
    // leave through the event loop; FarGets waits for them.
    void Type(const QString& text) {
        Bar().LineEdit()->setText(text);
        QTest::keyClick(Bar().LineEdit(), Qt::Key_Return);
    }
    // Collects across several reads, as the bytes may come in pieces. It returns everything it
    // got, so surplus bytes that came along make the caller's comparison fail; after a time-out it
    // returns the part that arrived.
    std::string FarGets(std::size_t n) {
        std::string got;
        EXPECT_TRUE(Until([&] { return (got += ReadFar()).size() >= n; }, "the far end's bytes"));
        return got;
    }

    // Declared before the window, so that the window with its bar is destroyed first.
    wl::sender::CSendSeat seat;
    std::unique_ptr<wl::viewer::CCaptureWindow> window;
};

TEST_F(SendBar, EnterSendsTheLineWithEachEndingByteForByteAsXmitHandsItsTextOver) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    struct Row {
        ELineEnding ending;
        std::string want;
    } rows[] = {{ELineEnding::Cr, "AT\r"}, {ELineEnding::Lf, "AT\n"}, {ELineEnding::CrLf, "AT\r\n"}, {ELineEnding::None, "AT"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.want.size());
        Bar().SetEnding(row.ending);
        const std::size_t xmt = owner.CountOf("Xmt");
        // The capture grows over the rows, so its length is noted and only the part behind it
        // compared. After "AT\r" the next row's bytes begin at 3.
        const std::size_t tx = Transmitted().size();
        log.Clear();
        Type("AT");
        EXPECT_EQ(FarGets(row.want.size()), row.want);
        EXPECT_TRUE(Bar().LineEdit()->text().isEmpty()) << "the line is cleared once sent";
        EXPECT_GT(owner.CountOf("Xmt"), xmt) << "the XMT lamp toggles, as for xmit";
        EXPECT_TRUE(log.Contains(L"wrote " + std::to_wstring(row.want.size()) + L" bytes\n"));
        EXPECT_EQ(Transmitted().substr(tx), row.want) << "a TX row in the capture";
    }
    // Hex: the dialog's rule, nothing added whatever the ending; the ending box is then off.
    Bar().SetEnding(ELineEnding::CrLf);
    // The ending stays at CR LF on purpose: were it added in hex mode, two extra bytes would reach
    // the far end.
    Bar().HexBox()->setChecked(true);
    EXPECT_FALSE(Bar().EndingBox()->isEnabled());
    // Space and colon separate the pairs. 41, 54 and 0d give "AT\r"; the last 0 has no partner and
    // is dropped, so three bytes arrive.
    Type("41 54:0d 0");
    EXPECT_EQ(FarGets(3), "AT\r");
    Type("zz");
    EXPECT_EQ(ReadFar(), "") << "no pairs, no bytes";
    // The send button does what Enter does.
    Bar().HexBox()->setChecked(false);
    // With hex off, the CR LF chosen before applies again: three letters and two bytes of ending
    // make the 5 awaited below.
    Bar().LineEdit()->setText("ATI");
    Bar().SendButton()->click();
    EXPECT_EQ(FarGets(5), "ATI\r\n");
}

TEST_F(SendBar, TheChoicesAndTheNewestLinesAreRememberedWithinTheBound) {
    ASSERT_TRUE(link.Open());
    Bar().SetEnding(ELineEnding::Lf);
    Bar().SetPace({wl::sender::EPace::PerChunk, 25, 16});
    for (int i = 0; i < 105; ++i) Type(QString("line %1").arg(i));
    // Destroys the bar, so that what the next one shows can only come from the stored settings.
    window.reset();
    ASSERT_EQ(seat.Bar(), nullptr) << "the bar left its seat with its window";

    CSendBar& again = Bar();
    EXPECT_EQ(again.Ending(), ELineEnding::Lf);
    EXPECT_EQ(again.Pace().m_ePace, wl::sender::EPace::PerChunk);
    EXPECT_EQ(again.Pace().m_nDelayMs, 25);
    EXPECT_EQ(again.Pace().m_nChunkBytes, 16);
    ASSERT_EQ(again.History().Lines().size(), again.History().Bound());
    EXPECT_EQ(again.History().Lines().front(), L"line 5");
    again.LineEdit()->setText("draft");
    QTest::keyClick(again.LineEdit(), Qt::Key_Up);
    EXPECT_EQ(again.LineEdit()->text(), "line 104");
    QTest::keyClick(again.LineEdit(), Qt::Key_Up);
    EXPECT_EQ(again.LineEdit()->text(), "line 103");
    QTest::keyClick(again.LineEdit(), Qt::Key_Down);
    QTest::keyClick(again.LineEdit(), Qt::Key_Down);
    EXPECT_EQ(again.LineEdit()->text(), "draft");
}

TEST_F(SendBar, EveryControlIsNamedForAssistiveTechnologyReachedByTabAndFollowsTheZoom) {
    CSendBar& bar = Bar();
    struct Row {
        QWidget* w;
        QAccessible::Role role;
        bool tab;
    } rows[] = {
        {bar.LineEdit(), QAccessible::EditableText, true}, {bar.EndingBox(), QAccessible::ComboBox, true},
        {bar.HexBox(), QAccessible::CheckBox, true},       {bar.SendButton(), QAccessible::Button, true},
        {bar.FileButton(), QAccessible::Button, true},     {bar.PaceBox(), QAccessible::ComboBox, true},
        {bar.DelayBox(), QAccessible::SpinBox, true},      {bar.ChunkBox(), QAccessible::SpinBox, true},
        {bar.CancelButton(), QAccessible::Button, true},   {bar.ProgressBar(), QAccessible::ProgressBar, false},
    };
    // The controls the Tab key visits from the send line round the window.
    std::set<QWidget*> chain;
    // Qt's focus chain is a ring, so the walk ends where it began and the line edit is added by
    // hand afterwards. The chain also holds widgets that Tab skips, which is why the focus policy
    // is checked as well.
    for (QWidget* w = bar.LineEdit()->nextInFocusChain(); w != bar.LineEdit(); w = w->nextInFocusChain()) chain.insert(w);
    chain.insert(bar.LineEdit());
    std::vector<int> heights;
    for (const Row& row : rows) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row.w);
        ASSERT_NE(a, nullptr);
        SCOPED_TRACE(a->text(QAccessible::Name).toStdString());
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
        EXPECT_FALSE(a->text(QAccessible::Description).isEmpty());
        EXPECT_EQ(a->role(), row.role);
        if (row.tab) {
            EXPECT_TRUE(row.w->focusPolicy() & Qt::TabFocus);
            EXPECT_TRUE(chain.count(row.w)) << "in the window's Tab order";
        }
        // Taken before the font grows, in the order of the rows, for the comparison by index at
        // the end.
        heights.push_back(row.w->sizeHint().height());
    }
    // The dialog's zoom gives the window and everything in it a larger font.
    QFont font = window->font();
    // QFontInfo gives the size in pixels even for a font set in points, where QFont's own
    // pixelSize would be -1.
    font.setPixelSize(QFontInfo(font).pixelSize() * 2);
    window->setFont(font);
    // A child with a font of its own does not take over the window's, so the font is set on each
    // one.
    for (QWidget* child : window->findChildren<QWidget*>()) child->setFont(font);
    // The font doubles but frames and margins do not, so the test asks only for more than a
    // quarter on top: a control 24 high has to pass 30.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_GT(rows[i].w->sizeHint().height(), heights[i] * 5 / 4) << QAccessible::queryAccessibleInterface(rows[i].w)->text(QAccessible::Name).toStdString();
}

// Alt and a letter reach the bar's line and its file button, and no other control of the
// window, the timeline tab's included, answers the same letter.
TEST_F(SendBar, TheBarsAltKeysAreLettersNoOtherControlOfTheWindowTakes) {
    (void)Bar();
    // Added so that the tab's buttons and labels are in the count as well.
    wl::timeline::AddTimelineTab(*window);
    // The letter behind the first "&" in lower case, so "Fi&le" gives l. A text without one gives
    // the null character, and those controls gather under a key that is not looked at.
    auto letterOf = [](const QString& text) {
        const qsizetype at = text.indexOf('&');
        return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
    };
    std::map<QChar, int> uses;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) ++uses[letterOf(b->text())];
    // Only a label with a buddy passes its Alt key on to another control, so the others are not
    // counted.
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->buddy()) ++uses[letterOf(l->text())];
    // Exactly one: 0 would mean that the bar lost its key, 2 that another control answers it too.
    for (QChar key : {QChar('y'), QChar('r')}) EXPECT_EQ(uses[key], 1) << "Alt+" << key.toLatin1();
}

TEST_F(SendBar, AFileSentFromTheBarShowsItsProgressAndItsOutcomeAndCanBeCancelled) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    CSendBar& bar = Bar();
    EXPECT_FALSE(bar.CancelButton()->isEnabled());
    const std::string data = RandomBytes(200 * 1024);
    ASSERT_TRUE(bar.StartFile(QString::fromStdString(WriteFile("bar.bin", data))));
    EXPECT_TRUE(bar.CancelButton()->isEnabled());
    EXPECT_FALSE(bar.FileButton()->isEnabled());
    std::string far;
    // The far end is read inside the condition, because a pseudo-terminal holds far less than the
    // file and the send would stall with no reader. Both halves are needed: the last bytes can
    // arrive before the bar has noted the end.
    ASSERT_TRUE(Until([&] { return (far += ReadFar()).size() >= data.size() && !bar.FileSend().IsSending(); }, "the file"));
    // Compared with == so that a failure does not print 200 KB of random bytes.
    EXPECT_TRUE(far == data);
    // The progress runs to 1000 whatever the file's size; the bytes, 200 times 1024, stand in the
    // text.
    EXPECT_EQ(bar.ProgressBar()->value(), 1000);
    EXPECT_EQ(bar.ProgressText(), "204800 of 204800 bytes");
    EXPECT_TRUE(bar.Message().startsWith("Sent bar.bin: 204800 bytes in ")) << bar.Message().toStdString();
    EXPECT_FALSE(bar.CancelButton()->isEnabled());

    // A file the far end does not read: the bar keeps answering, and Cancel stops it.
    const std::string big = RandomBytes(1 << 20, 9);
    ASSERT_TRUE(bar.StartFile(QString::fromStdString(WriteFile("big.bin", big))));
    EXPECT_FALSE(bar.StartFile(QString::fromStdString(WriteFile("other.bin", "x")))) << "one send at a time";
    EXPECT_TRUE(bar.Message().contains("cancel it first"));
    // With no reader the terminal fills up and bytes stay behind in the link's ring. Waiting for
    // that gives the cancel something to drop, which the check for an empty ring below depends on.
    ASSERT_TRUE(Until([&] { return bar.FileSend().Progress().m_nSent > 0 && !link.TxRing().IsEmpty(); }, "the line full"));
    ASSERT_TRUE(Until([&] { return bar.ProgressText().contains(" left") || bar.ProgressText().contains("not known"); }, "the rate shown"));
    bar.CancelButton()->click();
    // Checked without running events, so the cancel has to be complete when the click returns.
    EXPECT_EQ(bar.FileSend().Progress().m_eState, wl::sender::ESendState::Cancelled);
    EXPECT_TRUE(bar.Message().startsWith("Send of big.bin cancelled: ")) << bar.Message().toStdString();
    EXPECT_TRUE(link.TxRing().IsEmpty());
    EXPECT_TRUE(bar.FileButton()->isEnabled());
}

// The capture window keeps its width through a send: the progress does not widen it.
TEST_F(SendBar, AFileSendLeavesTheWindowAsWideAsItWas) {
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(link.Open());
    CSendBar& bar = Bar();
    // Measured before the send starts, as the width that the progress texts and the final message
    // must not exceed.
    const int before = window->minimumSizeHint().width();
    ASSERT_TRUE(bar.StartFile(QString::fromStdString(WriteFile("wide.bin", RandomBytes(1 << 20, 5)))));
    ASSERT_TRUE(Until([&] { return bar.ProgressText().contains(" left") || bar.ProgressText().contains("not known"); }, "the rate shown"));
    EXPECT_LE(window->minimumSizeHint().width(), before) << bar.ProgressText().toStdString();
    // Shows that the progress was really on display, since a hidden bar would leave the width
    // alone and prove nothing.
    EXPECT_TRUE(bar.ProgressBar()->isVisible());
    bar.CancelButton()->click();
    // The outcome's message replaces the progress and has to fit the same width.
    EXPECT_LE(window->minimumSizeHint().width(), before) << bar.Message().toStdString();
}

TEST_F(SendBar, TheStartUpsSendWaitsForThePortsOpenAndSaysWhenItNeverCame) {
    ASSERT_TRUE(pty.Ok());
    const std::string data = RandomBytes(64 * 1024, 2);
    // As start-up asks, before the dialog hands its link over.
    seat.SetLink(nullptr);
    // The callback brings up the window with the bar once it is needed. Here it goes through
    // Bar(), so the window being null tells that the send has not begun.
    seat.SendAtStart(WriteFile("start.bin", data), journal, [&] { (void)Bar(); });
    seat.SetLink(&link);
    // Gives a send that starts too early several turns of the event loop in which to show itself.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(window, nullptr) << "nothing before the port opens";
    ASSERT_TRUE(link.Open());
    std::string far;
    ASSERT_TRUE(Until([&] { return (far += ReadFar()).size() >= data.size(); }, "the file sent once the port opened"));
    EXPECT_TRUE(far == data);
    EXPECT_TRUE(seat.StartFailure().empty());
    link.Close();

    seat.SetLink(nullptr);
    link.SetPort(L"NOPE:");
    seat.SendAtStart(WriteFile("start.bin", data), journal, [&] { (void)Bar(); });
    // The seat needs the link before the open is tried, so that it learns of the failure. The
    // giving up is awaited through the event loop and not expected at once.
    seat.SetLink(&link);
    EXPECT_FALSE(link.Open());
    ASSERT_TRUE(Until([&] { return !seat.StartFailure().empty(); }, "the start-up send given up"));
    EXPECT_EQ(seat.StartFailure(), L"--send " + wl::FromUtf8Lenient(WriteFile("start.bin", data)) + L": the port did not open, nothing sent");
    EXPECT_TRUE(log.Contains(L": the port did not open, nothing sent\n"));
}

}  // namespace
