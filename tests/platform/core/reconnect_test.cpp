// ReconnectComm: a device that comes back is put behind the same handle with the state
// and the DTR and RTS levels last asked for; a cancel ends the wait; a device that
// cannot come back says so.
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records what is asked of it; its AwaitReturn hands over the next device once the test
// lets it, or ends on a cancel.
class ReturningDevice : public wl::IDevice {
public:
    DWORD SetState(const DCB& dcb) override {
        calls.push_back("state " + std::to_string(dcb.BaudRate));
        return ERROR_SUCCESS;
    }
    DWORD GetState(DCB* dcb) override {
        dcb->BaudRate = 1;
        return ERROR_SUCCESS;
    }
    DWORD Escape(DWORD func) override {
        static const char* names[] = {"", "", "", "SETRTS", "CLRRTS", "SETDTR", "CLRDTR"};
        calls.push_back(func < 7 ? names[func] : "other");
        return lost ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS;
    }
    DWORD AwaitReturn(std::shared_ptr<wl::IDevice>* back) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_cancelled || next; });
        if (m_cancelled) return ERROR_OPERATION_ABORTED;
        *back = next;
        return ERROR_SUCCESS;
    }
    void CancelReturn() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cancelled = true;
        m_changed.notify_all();
    }
    void Give(std::shared_ptr<ReturningDevice> device) {
        std::lock_guard<std::mutex> guard(m_lock);
        next = std::move(device);
        m_changed.notify_all();
    }
    void Close() override { ++closes; }

    std::vector<std::string> calls;
    bool lost = false;
    std::atomic<int> closes{0};
    std::shared_ptr<ReturningDevice> next;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_cancelled = false;
};

class OneDeviceDriver : public wl::IDriver {
public:
    explicit OneDeviceDriver(std::shared_ptr<wl::IDevice> device) : m_device(std::move(device)) {}
    DWORD Open(DWORD, DWORD, std::shared_ptr<wl::IDevice>* device) override {
        *device = m_device;
        return ERROR_SUCCESS;
    }

private:
    std::shared_ptr<wl::IDevice> m_device;
};

HANDLE OpenOn(const wchar_t* name, std::shared_ptr<wl::IDevice> device) {
    wl::RegisterDriver(name, std::make_shared<OneDeviceDriver>(std::move(device)));
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

DCB State(DWORD baud, DWORD dtr = DTR_CONTROL_ENABLE, DWORD rts = RTS_CONTROL_ENABLE) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = baud;
    dcb.fDtrControl = dtr;
    dcb.fRtsControl = rts;
    return dcb;
}

TEST(Reconnect, TheDeviceThatIsBackGetsTheLastStateAndTheLevelsAskedFor) {
    auto lost = std::make_shared<ReturningDevice>();
    HANDLE h = OpenOn(L"RCN1:", lost);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB first = State(9600);
    DCB second = State(115200);
    ASSERT_TRUE(SetCommState(h, &first));
    ASSERT_TRUE(EscapeCommFunction(h, CLRDTR));
    // Written as read back (DTR mode unchanged): the escape's level stands.
    ASSERT_TRUE(SetCommState(h, &second));
    lost->lost = true;
    // Asked for while the line is lost: it fails now, and is the choice for the return.
    EXPECT_FALSE(EscapeCommFunction(h, CLRRTS));

    auto back = std::make_shared<ReturningDevice>();
    std::thread adapter([&] { lost->Give(back); });
    EXPECT_TRUE(ReconnectComm(h));
    adapter.join();
    EXPECT_EQ(back->calls, (std::vector<std::string>{"state 115200", "CLRDTR", "CLRRTS"}));
    EXPECT_EQ(lost->closes, 1) << "the lost device is let go once its successor is in place";
    // Every call from here on reaches the device that is back.
    EXPECT_TRUE(EscapeCommFunction(h, SETDTR));
    EXPECT_EQ(back->calls.back(), "SETDTR");
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(back->closes, 1);
    EXPECT_EQ(lost->closes, 1);
}

TEST(Reconnect, ADtrModeChangedByAStateIsTheLevelPutBack) {
    auto lost = std::make_shared<ReturningDevice>();
    HANDLE h = OpenOn(L"RCN2:", lost);
    ASSERT_TRUE(EscapeCommFunction(h, CLRDTR));
    DCB raised = State(9600, DTR_CONTROL_DISABLE);
    ASSERT_TRUE(SetCommState(h, &raised));
    DCB again = State(9600, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE);
    ASSERT_TRUE(SetCommState(h, &again));
    lost->Give(std::make_shared<ReturningDevice>());
    auto back = lost->next;
    ASSERT_TRUE(ReconnectComm(h));
    // DTR enabled by the last state; RTS is the handshake's, not put back by hand.
    EXPECT_EQ(back->calls, (std::vector<std::string>{"state 9600", "SETDTR"}));
    CloseHandle(h);
}

TEST(Reconnect, ACancelEndsTheWaitBeforeOrDuringItAndAPlainDeviceCannotComeBack) {
    auto early = std::make_shared<ReturningDevice>();
    HANDLE h = OpenOn(L"RCN3:", early);
    ASSERT_TRUE(CancelReconnectComm(h));
    EXPECT_FALSE(ReconnectComm(h));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(early->closes, 0) << "a cancelled wait leaves the device as it was";
    CloseHandle(h);

    auto waiting = std::make_shared<ReturningDevice>();
    h = OpenOn(L"RCN4:", waiting);
    std::thread canceller([&] { CancelReconnectComm(h); });
    EXPECT_FALSE(ReconnectComm(h));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    canceller.join();
    CloseHandle(h);

    h = OpenOn(L"RCN5:", std::make_shared<wl::IDevice>());
    EXPECT_FALSE(ReconnectComm(h));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(CancelReconnectComm(h));
    CloseHandle(h);
    EXPECT_FALSE(ReconnectComm(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
