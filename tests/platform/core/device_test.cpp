/*
 * Checks that the ordinary handle calls reach a device registered under a name, using a fake
 * driver and device defined here. CreateFileW asks the registered driver for a device, later calls
 * on the handle go to that device, and CloseHandle lets it go. The remaining tests need no driver:
 * they cover null handles, the mapping of rooted paths to host paths, and the bit layout of the
 * DCB flags.
 */
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstddef>
#include <cstring>

namespace {

class EchoDevice : public wl::IDevice {
public:
    DWORD Write(const void*, DWORD length, DWORD* put) override {
        *put = length;
        return ERROR_SUCCESS;
    }
    void Close() override { ++*closes; }
    // Borrowed from the driver, which sets it before handing the device out; Close dereferences it
    // unchecked, so the driver must outlive its devices.
    int* closes;
};

class ExclusiveDriver : public wl::IDriver {
public:
    DWORD Open(DWORD, DWORD, std::shared_ptr<wl::IDevice>* device) override {
        // The weak pointer locks only while something still owns the earlier device, so the name
        // becomes free once the last owner lets go, with no release call to the driver.
        if (auto held = m_held.lock()) return ERROR_SHARING_VIOLATION;
        auto d = std::make_shared<EchoDevice>();
        d->closes = &closes;
        m_held = d;
        *device = d;
        return ERROR_SUCCESS;
    }
    int closes = 0;

private:
    std::weak_ptr<wl::IDevice> m_held;
};

TEST(Devices, OpenByNameDispatchAndExclusiveOpen) {
    auto driver = std::make_shared<ExclusiveDriver>();
    wl::RegisterDriver(L"TST1:", driver);
    HANDLE h = CreateFileW(L"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    char bytes[3] = {1, 2, 3};
    EXPECT_TRUE(WriteFile(h, bytes, 3, &put, nullptr));
    EXPECT_EQ(put, 3u);
    // What the device does not implement fails with a code, never a crash.
    DWORD got = 7;
    EXPECT_FALSE(ReadFile(h, bytes, 3, &got, nullptr));
    // Starting from 7, a zero here proves that the failed read cleared the count.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(DeviceIoControl(h, 0x1234, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    EXPECT_EQ(CreateFileW(L"TST1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(driver->closes, 1);
    h = CreateFileW(L"TST1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    wl::UnregisterDriver(L"TST1:");

    EXPECT_EQ(CreateFileW(L"TST1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Devices, CallsOnANullHandleFailAsInvalid) {
    DWORD status = 5;
    EXPECT_FALSE(GetCommModemStatus(nullptr, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(EscapeCommFunction(nullptr, SETDTR));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_FALSE(GetCommState(nullptr, &dcb));
    DWORD put = 9;
    EXPECT_FALSE(WriteFile(nullptr, "x", 1, &put, nullptr));
    EXPECT_EQ(put, 0u);
}

TEST(Devices, RootFolderMapsCePaths) {
    setenv("WRENLINE_ROOT", "/tmp/wl-root", 1);
    EXPECT_EQ(wl::HostPathOf("\\x.log"), "/tmp/wl-root/x.log");
    // A root that already ends in a slash must not yield a doubled one.
    setenv("WRENLINE_ROOT", "/tmp/wl-root/", 1);
    EXPECT_EQ(wl::HostPathOf("\\com.log"), "/tmp/wl-root/com.log");
    unsetenv("WRENLINE_ROOT");
    EXPECT_EQ(wl::HostPathOf("\\x.log"), "./x.log");
}

TEST(Dcb, FlagFieldsSitWhereTheDriverExpectsThem) {
    DCB dcb{};
    dcb.fDtrControl = 3;
    dcb.fRtsControl = 3;
    DWORD flags = 0;
    static_assert(offsetof(DCB, BaudRate) == 4);
    // The flags follow two four-byte fields, hence offset 8. Two-bit fields holding 3 at bits 4
    // and 12 give 0x30 | 0x3000 = 0x3030.
    std::memcpy(&flags, reinterpret_cast<const char*>(&dcb) + 8, 4);
    EXPECT_EQ(flags, (3u << 4) | (3u << 12));
}

}  // namespace
