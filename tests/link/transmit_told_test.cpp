// What the link tells its observer of the bytes it sends: each byte once, before its
// write, so before anything the port answers while the write is still under way (the
// virtual modem answers inside it); and, when bytes told do not go out after all (the
// write fails, they are taken back, the port closes first), those bytes as unsent.
#include "link/link_fixture.h"
#include "link/link_observer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct SCall {
    std::string m_strKind;  // "tx", "rx", "unsent", "close"
    std::string m_strBytes = {};
    DWORD m_dwError = 0;
    bool operator==(const SCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SCall& call) {
    return out << call.m_strKind << " '" << call.m_strBytes << "' " << call.m_dwError;
}

// The observer calls about bytes and the close, in order, from whichever thread.
class CCallLog final : public ILinkObserver {
public:
    void OnLinkReceived(const BYTE* data, DWORD count) override { Add({"rx", Text(data, count)}); }
    void OnLinkTransmitted(const BYTE* data, DWORD count) override { Add({"tx", Text(data, count)}); }
    void OnLinkTransmitUnsent(const BYTE* data, DWORD count, DWORD error) override {
        Add({"unsent", Text(data, count), error});
    }
    void OnLinkEvent(DWORD, DWORD) override {}
    void OnLinkControl(ELinkControl, bool, bool) override {}
    void OnLinkOpened(const wchar_t*) override {}
    void OnLinkClosed() override { Add({"close"}); }
    void OnLinkOpenFailed(const wchar_t*, DWORD) override {}
    void OnLinkHangUp(DWORD) override {}

    std::vector<SCall> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }
    // Waits, within the tests' bound, until a call of that kind has come.
    bool Await(const std::string& kind) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, wltest::kBound, [&] {
            for (const SCall& call : m_calls)
                if (call.m_strKind == kind) return true;
            return false;
        });
    }

private:
    static std::string Text(const BYTE* data, DWORD count) { return {reinterpret_cast<const char*>(data), count}; }
    void Add(SCall call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SCall> m_calls;
};

// A port that answers before its write returns: the answer is put in its receive queue
// with a receive event, and the write returns only once the monitor has read it and the
// observer has heard of it.
class CAnsweringDevice final : public wltest::FakeSerialDevice {
public:
    explicit CAnsweringDevice(CCallLog& log) : m_log(log) {}
    DWORD Write(const void* buffer, DWORD length, DWORD* put) override {
        const DWORD result = FakeSerialDevice::Write(buffer, length, put);
        if (result != ERROR_SUCCESS || *put == 0) return result;
        AddReceived({'O', 'K'});
        PushEvent(EV_RXCHAR);
        m_bAnswerHeard = m_log.Await("rx");
        return result;
    }
    bool m_bAnswerHeard = false;

private:
    CCallLog& m_log;
};

class CAnsweringDriver final : public wl::IDriver {
public:
    explicit CAnsweringDriver(CCallLog& log) : m_log(log) {}
    DWORD Open(DWORD, DWORD, std::shared_ptr<wl::IDevice>* device) override {
        m_pDevice = std::make_shared<CAnsweringDevice>(m_log);
        *device = m_pDevice;
        return ERROR_SUCCESS;
    }
    std::shared_ptr<CAnsweringDevice> m_pDevice;

private:
    CCallLog& m_log;
};

class TransmitTold : public LinkTest {
protected:
    TransmitTold() { link.SetObserver(&calls); }
    ~TransmitTold() override {
        link.Close();
        link.SetObserver(nullptr);
    }
    CCallLog calls;
};

}  // namespace

// Every sender's way into the transmit ring: QueueTransmit ("xmit", the send line, its
// hex form and a script's send) and QueueTransmitBytes (a file sent).
TEST_F(TransmitTold, TheBytesSentAreToldBeforeTheAnswerThePortGaveInsideTheWrite) {
    auto driver = std::make_shared<CAnsweringDriver>(calls);
    wl::RegisterDriver(L"FAKE2:", driver);
    link.SetPort(CString(L"FAKE2:"));
    struct Row {
        const char* sender;
        std::function<void()> send;
    } rows[] = {
        {"QueueTransmit", [&] { EXPECT_TRUE(link.QueueTransmit(CString(L"ATI\r"))); }},
        {"QueueTransmitBytes", [&] {
             const std::uint8_t bytes[] = {'A', 'T', 'I', '\r'};
             EXPECT_EQ(link.QueueTransmitBytes(bytes, 4), 4);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sender);
        ASSERT_TRUE(link.Open());
        calls.Clear();
        row.send();
        EXPECT_TRUE(driver->m_pDevice->m_bAnswerHeard) << "the monitor did not read the answer within the bound";
        std::vector<SCall> got = calls.Calls();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0], (SCall{"tx", "ATI\r"}));
        EXPECT_EQ(got[1], (SCall{"rx", "OK"}));
        link.Close();
    }
    wl::UnregisterDriver(L"FAKE2:");
}

// Told once, and told back when they do not go out: a later write of them tells them
// anew, so what was told less what was told back is what the port took, in order.
TEST_F(TransmitTold, BytesThatDoNotGoOutAreToldBackAndNoByteIsToldTwiceForOneWrite) {
    constexpr DWORD kAll = 0xFFFFFFFFu;
    auto pumpAgain = [&] { link.TransmitPump(); };
    struct Row {
        const char* what;
        DWORD failWrite;
        DWORD writeLimit;   // bytes a write takes at most
        DWORD writeBudget;  // bytes the port takes in all
        std::function<void()> then;
        std::vector<SCall> expected;
        std::string written;
    } rows[] = {
        {"the write fails", ERROR_IO_DEVICE, kAll, kAll, [] {}, {{"tx", "AT\r"}, {"unsent", "AT\r", ERROR_IO_DEVICE}}, ""},
        {"the port takes two bytes a write", ERROR_SUCCESS, 2, kAll, [] {}, {{"tx", "AT\r"}}, "AT\r"},
        {"the port takes one byte, then the rest", ERROR_SUCCESS, kAll, 1,
         [&] {
             Dev().With([&] { Dev().writeBudget = kAll; });
             pumpAgain();
         },
         {{"tx", "AT\r"}},
         "AT\r"},
        {"the port takes one byte, and the rest is taken back", ERROR_SUCCESS, kAll, 1,
         [&] { EXPECT_EQ(link.DiscardTransmit(), 2); },
         {{"tx", "AT\r"}, {"unsent", "T\r", ERROR_OPERATION_ABORTED}},
         "A"},
        {"the port takes one byte, and closes", ERROR_SUCCESS, kAll, 1, [&] { link.Close(); },
         {{"tx", "AT\r"}, {"unsent", "T\r", ERROR_OPERATION_ABORTED}, {"close"}},
         "A"},
        {"the port takes one byte, then the write fails, then it takes the rest", ERROR_SUCCESS, kAll, 1,
         [&] {
             Dev().With([&] { Dev().failWrite = ERROR_IO_DEVICE; });
             pumpAgain();
             Dev().With([&] {
                 Dev().failWrite = ERROR_SUCCESS;
                 Dev().writeBudget = kAll;
             });
             pumpAgain();
         },
         {{"tx", "AT\r"}, {"unsent", "T\r", ERROR_IO_DEVICE}, {"tx", "T\r"}},
         "AT\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpenAndWait();
        // Held: once closed, the driver's Device() is the next open's.
        const std::shared_ptr<wltest::FakeSerialDevice> device = driver->Device();
        calls.Clear();
        Dev().With([&] {
            Dev().failWrite = row.failWrite;
            Dev().writeLimit = row.writeLimit;
            Dev().writeBudget = row.writeBudget;
        });
        (void)link.QueueTransmit(CString(L"AT\r"));
        row.then();
        EXPECT_EQ(calls.Calls(), row.expected);
        const std::vector<std::uint8_t> written = device->Written();
        EXPECT_EQ(std::string(written.begin(), written.end()), row.written);
        // Nothing queued is left for the next row's port.
        (void)link.DiscardTransmit();
        link.Close();
    }
}
