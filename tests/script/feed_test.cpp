// The scripts' feed sits in front of the capture's recorder for every link of the
// program: each call it hears is passed on whole, so that the capture misses nothing
// of the line while a script listens or not.
#include "script/line_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each call as a line of text, its arguments included.
class CCallText final : public ILinkObserver {
public:
    void OnLinkReceived(const BYTE* data, DWORD count) override { Add("rx " + Text(data, count)); }
    void OnLinkTransmitted(const BYTE* data, DWORD count) override { Add("tx " + Text(data, count)); }
    // The error number goes last: one unsent byte T with error 995 reads "unsent T 995".
    void OnLinkTransmitUnsent(const BYTE* data, DWORD count, DWORD error) override {
        Add("unsent " + Text(data, count) + " " + std::to_string(error));
    }
    void OnLinkEvent(DWORD mask, DWORD status) override { Add("event " + std::to_string(mask) + " " + std::to_string(status)); }
    void OnLinkControl(ELinkControl line, bool on, bool ok) override {
        Add("control " + std::to_string(static_cast<int>(line)) + " " + std::to_string(on) + " " + std::to_string(ok));
    }
    void OnLinkOpened(const wchar_t*) override { Add("opened"); }
    // Kept apart from the plain "opened", so a feed that passed this call on as OnLinkOpened,
    // losing the two output states, would show in the list.
    void OnLinkOpenedWithOutputs(const wchar_t*, bool dtr, bool rts) override {
        Add("opened with dtr " + std::to_string(dtr) + " rts " + std::to_string(rts));
    }
    void OnLinkClosed() override { Add("closed"); }
    void OnLinkOpenFailed(const wchar_t*, DWORD error) override { Add("open failed " + std::to_string(error)); }
    void OnLinkHangUp(DWORD error) override { Add("hang-up " + std::to_string(error)); }
    void OnLinkWaiting() override { Add("waiting"); }
    void OnLinkReturned(const wchar_t*) override { Add("returned"); }

    std::vector<std::string> m_calls;

private:
    // Takes its length from count, as the bytes carry no terminator, and copies them, so the
    // record does not depend on the caller's buffer.
    static std::string Text(const BYTE* data, DWORD count) { return {reinterpret_cast<const char*>(data), count}; }
    void Add(std::string call) { m_calls.push_back(std::move(call)); }
};

}  // namespace

TEST(LineFeed, EveryCallIsPassedOnWholeListeningOrNot) {
    const BYTE at[] = {'A', 'T'};
    for (bool listening : {false, true}) {
        SCOPED_TRACE(listening);
        // Made anew for each pass, so the list starts empty, and declared before the feed that
        // points to it, so it outlives the feed.
        CCallText next;
        wl::script::CLineFeed feed(&next);
        feed.Listen(listening);
        // The calls go through the base interface, the way a link that knows only ILinkObserver
        // makes them.
        ILinkObserver& observer = feed;
        observer.OnLinkOpenedWithOutputs(L"COM2:", true, false);
        observer.OnLinkTransmitted(at, 2);
        // Starts at the second byte with a count of 1, so a feed that passed on the wrong start or
        // length would not give "T".
        observer.OnLinkTransmitUnsent(at + 1, 1, 995);
        observer.OnLinkReceived(at, 2);
        // The recorder writes decimals, so 0x0008 and 0x0010 appear as "event 8 16".
        observer.OnLinkEvent(0x0008, 0x0010);
        observer.OnLinkControl(ELinkControl::Rts, false, true);
        observer.OnLinkHangUp(1167);
        observer.OnLinkWaiting();
        observer.OnLinkReturned(L"COM2:");
        observer.OnLinkClosed();
        observer.OnLinkOpenFailed(L"COM9:", 2);
        // Comes after the close and the failed open, so that the feed must end up open.
        observer.OnLinkOpened(L"COM2:");
        const std::vector<std::string> expected = {
            "opened with dtr 1 rts 0", "tx AT", "unsent T 995", "rx AT", "event 8 16", "control 1 0 1", "hang-up 1167",
            "waiting", "returned", "closed", "open failed 2", "opened",
        };
        // Comparing the whole list also catches a call that is doubled, dropped or out of order.
        EXPECT_EQ(next.m_calls, expected);
        EXPECT_TRUE(feed.IsOpen()) << "the last call opened the port";
    }
}
