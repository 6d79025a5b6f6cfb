/*
 * Checks the registry calls against the "Drivers\Active" key, whose subkeys mirror the drivers
 * registered in the device table. One test registers and removes a driver and walks the key after
 * each step. The other swaps in a fixed list of entries, to reach missing values, names at the
 * edge of the buffer, unknown keys and closed handles. Both depend on state shared by the whole
 * process, so each undoes what it set.
 */
#include "platform/core/device.h"
#include "platform/core/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

class NullDriver : public wl::IDriver {
public:
    DWORD Open(DWORD, DWORD, std::shared_ptr<wl::IDevice>*) override { return ERROR_GEN_FAILURE; }
};

// Reads every "Name" under "Drivers\Active" the way the port menu does.
std::vector<std::wstring> ActiveNames() {
    std::vector<std::wstring> names;
    HKEY active = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Active", 0, 0, &active), ERROR_SUCCESS);
    for (DWORD i = 0;; ++i) {
        wchar_t subkey[256];
        DWORD chars = 256;
        FILETIME written{};
        // The loop has no count to go by: the first failing call ends it, normally the one past
        // the last subkey.
        if (RegEnumKeyExW(active, i, subkey, &chars, nullptr, nullptr, nullptr, &written) != ERROR_SUCCESS) break;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(active, subkey, 0, 0, &key), ERROR_SUCCESS);
        wchar_t name[128];
        // The size goes in as the room in bytes and may be overwritten with the length found, so
        // it is set afresh for each key.
        DWORD bytes = sizeof name;
        if (RegQueryValueExW(key, L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &bytes) == ERROR_SUCCESS)
            names.emplace_back(name);
        RegCloseKey(key);
    }
    RegCloseKey(active);
    return names;
}

TEST(Registry, ActiveDriversFollowTheDeviceTable) {
    wl::RegisterDriver(L"TST7:", std::make_shared<NullDriver>());
    auto names = ActiveNames();
    EXPECT_NE(std::find(names.begin(), names.end(), L"TST7:"), names.end());
    wl::UnregisterDriver(L"TST7:");
    names = ActiveNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), L"TST7:"), names.end());
}

TEST(Registry, MissingValuesLongNamesAndBadKeys) {
    // The reader's buffer holds 128 characters with the terminator: 127 letters just fit, while
    // 128 would need 129 and give ERROR_MORE_DATA. The entry with nullopt has a key but no "Name".
    wl::SetActiveDriversForTest(std::vector<wl::ActiveDriverEntry>{
        {L"01", L"COM1:"}, {L"02", std::nullopt}, {L"03", std::wstring(128, L'x')}, {L"04", std::wstring(127, L'y')}});
    HKEY active = nullptr;
    // Lower case here, unlike the other test, because key names match without regard to case.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"drivers\\active", 0, 0, &active), ERROR_SUCCESS);
    struct {
        const wchar_t* subkey;
        LONG result;
    } rows[] = {{L"01", ERROR_SUCCESS}, {L"02", ERROR_FILE_NOT_FOUND}, {L"03", ERROR_MORE_DATA}, {L"04", ERROR_SUCCESS}};
    for (const auto& row : rows) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(active, row.subkey, 0, 0, &key), ERROR_SUCCESS);
        wchar_t name[128];
        DWORD bytes = sizeof name;
        EXPECT_EQ(RegQueryValueExW(key, L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &bytes), row.result)
            << row.subkey;
        RegCloseKey(key);
    }
    // Room for one character and the terminator, while "01" needs three in all.
    wchar_t subkey[2];
    DWORD chars = 2;
    EXPECT_EQ(RegEnumKeyExW(active, 0, subkey, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 2;
    // Four entries have the indexes 0 to 3, so 4 is the first past the end, and that is reported
    // even though the buffer is short.
    EXPECT_EQ(RegEnumKeyExW(active, 4, subkey, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    HKEY none = nullptr;
    EXPECT_EQ(RegOpenKeyExW(active, L"09", 0, 0, &none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Builtin", 0, 0, &none), ERROR_FILE_NOT_FOUND);
    RegCloseKey(active);
    EXPECT_EQ(RegCloseKey(active), ERROR_INVALID_HANDLE);
    // Drops the fixed list, which would otherwise stay in place for tests run later in the
    // process.
    wl::SetActiveDriversForTest(std::nullopt);
}

}  // namespace
