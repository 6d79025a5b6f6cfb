/*
 * Checks the board switches and the radio interface switch in two ways: against doubles that
 * record each call, and against the virtual board. The table tests run one row at a time, setting
 * up a double, performing the row's operation and comparing the recorded sequence with the
 * expected one, so an extra, missing or reordered step fails. The fixture's debug sink feeds log
 * text into the same comparisons, which is why it must be in place before a switch is used. The
 * virtual board tests reset shared board state at their start and end.
 */
#include "board/board_registers.h"
#include "board/board_switches.h"
#include "board/ril_switch.h"
#include "recording_registers.h"

#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/virtual/install.h"
#include "platform/virtual/virtualboard.h"

#include "support/bound.h"

#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Every test here logs: the fixture gives the log a root folder of its own and keeps the
// debugger output, which carries each log line.
class BoardTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep the folders of test processes running side by side
        // apart.
        m_root = std::filesystem::temp_directory_path() /
                 ("wl-board-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id and test name may have left behind.
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        setenv("WRENLINE_ROOT", m_root.c_str(), 1);
        // The sink holds a bare pointer to this fixture, so TearDown must remove it before the
        // fixture is destroyed.
        wl::SetDebugOutputSink([this](const wchar_t* text) { OnDebugText(text); });
    }
    void TearDown() override {
        wl::SetDebugOutputSink({});
        unsetenv("WRENLINE_ROOT");
        std::filesystem::remove_all(m_root);
    }
    // Virtual so that a derived fixture can send the text elsewhere; m_strLog then stays empty.
    virtual void OnDebugText(const wchar_t* text) { m_strLog += text; }

    std::filesystem::path m_root;
    std::wstring m_strLog;
};

// ---------------------------------------------------------------------------------------
// The switches: the exact register accesses, with the log lines between them.

std::wstring Hex(DWORD value) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%08x", static_cast<unsigned>(value));
    return text;
}
std::wstring Read(DWORD address, DWORD value) { return L"read " + Hex(address) + L" " + Hex(value); }
std::wstring Write(DWORD address, DWORD value) { return L"write " + Hex(address) + L" " + Hex(value); }
// The text keeps its trailing newline, so expected entries must end in \n as well.
std::wstring Log(const wchar_t* text) { return std::wstring(L"log ") + text; }

// One operation on one register: m_dwHeld is what the register contains beforehand, m_dwResult
// what the operation returns, and m_trace the log lines and accesses it must make, in order.
struct SwitchCase {
    const char* m_pszName;
    DWORD m_dwAddress;
    DWORD m_dwHeld;
    // Setters return nothing, so their lambdas return 0 and the row expects 0.
    std::function<DWORD(CBoardSwitches&)> m_operation;
    DWORD m_dwResult;
    std::vector<std::wstring> m_trace;
};

// The setters that change one bit log first, then read, then write. SetMode(false) on 0x12345678
// clears 0x40 from the low byte 0x78, which leaves 0x38, so 0x12345638 is written back.
const SwitchCase kSwitchCases[] = {
    {"GetGsm reads bit 6 among others", REG_BANK2_LEVEL, 0xFFFF0040, [](CBoardSwitches& s) { return DWORD(s.GetGsm()); },
     1, {Read(REG_BANK2_LEVEL, 0xFFFF0040)}},
    {"GetGsm with only bit 6 clear", REG_BANK2_LEVEL, 0xFFFFFFBF, [](CBoardSwitches& s) { return DWORD(s.GetGsm()); },
     0, {Read(REG_BANK2_LEVEL, 0xFFFFFFBF)}},
    {"SetGsm(true) keeps the other bits", REG_BANK2_LEVEL, 0x80001001,
     [](CBoardSwitches& s) { s.SetGsm(true); return DWORD(0); }, 0,
     {Log(L"a4000068 |= 00000040\n"), Read(REG_BANK2_LEVEL, 0x80001001), Write(REG_BANK2_LEVEL, 0x80001041)}},
    {"SetGsm(true) with the bit set still writes", REG_BANK2_LEVEL, 0x00000041,
     [](CBoardSwitches& s) { s.SetGsm(true); return DWORD(0); }, 0,
     {Log(L"a4000068 |= 00000040\n"), Read(REG_BANK2_LEVEL, 0x41), Write(REG_BANK2_LEVEL, 0x41)}},
    {"SetGsm(false) clears bit 6 only", REG_BANK2_LEVEL, 0xFFFFFFFF,
     [](CBoardSwitches& s) { s.SetGsm(false); return DWORD(0); }, 0,
     {Log(L"a4000068 &= ~00000040\n"), Read(REG_BANK2_LEVEL, 0xFFFFFFFF), Write(REG_BANK2_LEVEL, 0xFFFFFFBF)}},
    {"GetMode reads the direction register", REG_BANK2_DIR, 0x00000040,
     [](CBoardSwitches& s) { return DWORD(s.GetMode()); }, 1, {Read(REG_BANK2_DIR, 0x40)}},
    {"SetMode(true)", REG_BANK2_DIR, 0x00000000, [](CBoardSwitches& s) { s.SetMode(true); return DWORD(0); }, 0,
     {Log(L"a4000064 |= 00000040\n"), Read(REG_BANK2_DIR, 0), Write(REG_BANK2_DIR, 0x40)}},
    {"SetMode(false) keeps the other bits", REG_BANK2_DIR, 0x12345678,
     [](CBoardSwitches& s) { s.SetMode(false); return DWORD(0); }, 0,
     {Log(L"a4000064 &= ~00000040\n"), Read(REG_BANK2_DIR, 0x12345678), Write(REG_BANK2_DIR, 0x12345638)}},
    {"GetMem returns the whole word", REG_MEM, 0xDEADBEEF, [](CBoardSwitches& s) { return s.GetMem(); }, 0xDEADBEEF,
     {Read(REG_MEM, 0xDEADBEEF)}},
    {"SetMem(1) stores the word without reading or logging", REG_MEM, 0xDEADBEEF,
     [](CBoardSwitches& s) { s.SetMem(1); return DWORD(0); }, 0, {Write(REG_MEM, 1)}},
    {"SetMem(0)", REG_MEM, 0xFFFFFFFF, [](CBoardSwitches& s) { s.SetMem(0); return DWORD(0); }, 0,
     {Write(REG_MEM, 0)}},
};

// Puts log lines and register accesses into one list, because two separate lists could not show
// that a log line comes before its read.
class SwitchTest : public BoardTest {
protected:
    void OnDebugText(const wchar_t* text) override { m_trace.push_back(Log(text)); }
    std::vector<std::wstring> m_trace;
};

TEST_F(SwitchTest, EachOperationMakesExactlyItsAccessesInOrder) {
    for (const SwitchCase& row : kSwitchCases) {
        SCOPED_TRACE(row.m_pszName);
        m_trace.clear();
        // A new recorder for each row starts with no stored values, and its destructor puts the
        // previous register file back before the next row.
        CInstalledRecorder recorder;
        CRecordingRegisterFile& file = recorder.File();
        // Stored directly in the map rather than through Write32, so the setup does not show up in
        // the trace.
        file.m_values[row.m_dwAddress] = row.m_dwHeld;
        file.m_onAccess = [this](const RegisterAccess& access) {
            m_trace.push_back(access.m_bWrite ? Write(access.m_dwAddress, access.m_dwValue)
                                              : Read(access.m_dwAddress, access.m_dwValue));
        };
        CBoardSwitches switches;
        // Must come before the trace comparison, since this call is what fills m_trace. EXPECT
        // rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(row.m_operation(switches), row.m_dwResult);
        EXPECT_EQ(m_trace, row.m_trace);
    }
}

// The board's register names and the virtual board's map must agree: at reset the
// switches read what the board's loader leaves, and the GSM switch powers the modem.
TEST_F(BoardTest, SwitchesDriveTheVirtualBoard) {
    wl::ResetVirtualBoard();
    wl::InstallVirtualBoard();
    wl::RegisterDriver(L"COM2:", wl::VirtualModemDriver());
    CBoardSwitches switches;
    EXPECT_TRUE(switches.GetGsm());
    EXPECT_TRUE(switches.GetMode());
    EXPECT_EQ(switches.GetMem(), 0u);

    HANDLE port = CreateFileW(L"COM2:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DWORD status = 0;
    // The modem answers the open's DTR and RTS (and power) a few milliseconds later, by
    // its own clock.
    auto answered = [&] {
        // Polls until both lines are on, the call fails or the bound passes, and returns the last
        // status read, so a timeout shows up as a mismatch with the real value. The clock starts
        // anew on each call, giving the second wait its full bound.
        auto start = std::chrono::steady_clock::now();
        while (GetCommModemStatus(port, &status) && status != (MS_CTS_ON | MS_DSR_ON) &&
               std::chrono::steady_clock::now() - start < wltest::kBound)
            std::this_thread::yield();
        return status;
    };
    EXPECT_EQ(answered(), MS_CTS_ON | MS_DSR_ON);
    switches.SetGsm(false);
    EXPECT_FALSE(switches.GetGsm());
    // Read once without polling: both lines must already be off when SetGsm(false) has returned,
    // whereas power-up needs the wait.
    ASSERT_TRUE(GetCommModemStatus(port, &status));
    EXPECT_EQ(status, 0u);
    switches.SetGsm(true);
    EXPECT_EQ(answered(), MS_CTS_ON | MS_DSR_ON);

    switches.SetMem(0x1234);
    EXPECT_EQ(switches.GetMem(), 0x1234u);
    CloseHandle(port);
    // Drops the values written here, such as 0x1234, so that they do not carry over into a later
    // test.
    wl::ResetVirtualBoard();
}

// ---------------------------------------------------------------------------------------
// The radio interface switch, driven as the "Ril" box drives it.

class CRilDouble final : public wl::IDriver {
public:
    class CDevice final : public wl::IDevice {
    public:
        explicit CDevice(CRilDouble* pDriver) : m_pDriver(pDriver) {}
        DWORD IoControl(DWORD code, const void*, DWORD inLength, void*, DWORD outLength, DWORD*) override {
            // Records only the code and the two lengths; the buffers are neither read nor filled.
            m_pDriver->m_calls.push_back("code " + Hex8(code) + " in " + std::to_string(inLength) + " out " +
                                         std::to_string(outLength));
            // Any code other than 0x03000318 counts as the off code and follows m_bRefuseOff.
            bool refuse = code == 0x03000318u ? m_pDriver->m_bRefuseOn : m_pDriver->m_bRefuseOff;
            return refuse ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
        }
        void Close() override { m_pDriver->m_calls.push_back("close"); }

    private:
        // Not owned: the driver must outlive its devices. The table test ensures this by holding
        // the driver outside the block in which the switch lives.
        CRilDouble* m_pDriver;
    };

    DWORD Open(DWORD access, DWORD share, std::shared_ptr<wl::IDevice>* device) override {
        // A wrong access or sharing mode still opens, but leaves a different entry in m_calls, so
        // the row's comparison fails.
        bool asked = access == (GENERIC_READ | GENERIC_WRITE) && share == (FILE_SHARE_READ | FILE_SHARE_WRITE);
        m_calls.push_back(asked ? "open" : "open with other access or sharing");
        *device = std::make_shared<CDevice>(this);
        return ERROR_SUCCESS;
    }

    static std::string Hex8(DWORD value) {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
        return text;
    }

    bool m_bRefuseOn = false;
    bool m_bRefuseOff = false;
    // Shared by all devices this driver opens, so a second open continues the same list.
    std::vector<std::string> m_calls;
};

struct RilCase {
    const char* m_pszName;
    // When false, "RIL1:" is unregistered and the switch's open has to fail.
    bool m_bDevice;
    bool m_bRefuseOn;
    bool m_bRefuseOff;
    // The box's state after each click; the box starts ticked with the switch closed.
    std::vector<bool> m_clicks;
    std::vector<std::string> m_calls;
    std::wstring m_strLog;
};

const std::string kOn = "code 03000318 in 0 out 4";
const std::string kOff = "code 03000314 in 0 out 4";

// For the clicks false, true, false, the first untick finds nothing open and makes no call, the
// tick gives open and the on code, and the last untick gives the off code and close. Rows that end
// ticked expect a final close without an off code, which comes from the switch's destructor.
const RilCase kRilCases[] = {
    {"first untick after start does nothing", true, false, false, {false}, {}, L""},
    {"tick then untick", true, false, false, {false, true, false}, {"open", kOn, kOff, "close"}, L""},
    {"two rounds", true, false, false, {false, true, false, true, false},
     {"open", kOn, kOff, "close", "open", kOn, kOff, "close"}, L""},
    {"no RIL1: device", false, false, false, {false, true, false}, {},
     L"CreateFile('RIL1:')ERROR: The system cannot find the file specified.\n"},
    {"refused on code leaves the device open", true, true, false, {false, true, false},
     {"open", kOn, kOff, "close"}, L"DeviceIoControl ril 0x03000318LERROR: A device attached to the system is not functioning.\n"},
    {"refused off code closes all the same", true, false, true, {false, true, false, true},
     {"open", kOn, kOff, "close", "open", kOn, "close"},
     L"DeviceIoControl ril 0x03000314LERROR: A device attached to the system is not functioning.\n"},
    {"destroyed while open sends no code", true, false, false, {false, true}, {"open", kOn, "close"}, L""},
};

TEST_F(BoardTest, RilSwitchFollowsItsStateTable) {
    for (const RilCase& row : kRilCases) {
        SCOPED_TRACE(row.m_pszName);
        m_strLog.clear();
        auto driver = std::make_shared<CRilDouble>();
        driver->m_bRefuseOn = row.m_bRefuseOn;
        driver->m_bRefuseOff = row.m_bRefuseOff;
        if (row.m_bDevice)
            wl::RegisterDriver(L"RIL1:", driver);
        else
            wl::UnregisterDriver(L"RIL1:");
        {
            // The enclosing block destroys the switch before the comparisons, so a close made by
            // its destructor is already in m_calls.
            CRilSwitch ril;
            for (bool ticked : row.m_clicks) {
                // The order matters: the device must be open before the on code is sent, and the
                // off code must go out before the close.
                if (ticked) {
                    ril.Open();
                    ril.SendOnCode();
                } else {
                    ril.SendOffCode();
                    ril.Close();
                }
            }
        }
        EXPECT_EQ(driver->m_calls, row.m_calls);
        EXPECT_EQ(m_strLog, row.m_strLog);
        wl::UnregisterDriver(L"RIL1:");
    }
}

// Against the virtual board's radio driver: both codes accepted, and refused while the
// GSM switch has the modem without power.
TEST_F(BoardTest, RilSwitchAgainstTheVirtualRadio) {
    wl::ResetVirtualBoard();
    wl::InstallVirtualBoard();
    wl::RegisterDriver(L"RIL1:", wl::VirtualRilDriver());
    CBoardSwitches switches;
    CRilSwitch ril;
    ril.Open();
    ril.SendOffCode();
    ril.SendOnCode();
    // A refused code is logged, so an empty log shows that both were accepted.
    EXPECT_EQ(m_strLog, L"");
    switches.SetGsm(false);
    // SetGsm writes its own log line; clearing it leaves only what the next code logs.
    m_strLog.clear();
    // The device opened earlier is still open, so the loss of power appears as a refused code and
    // not as a failed open.
    ril.SendOnCode();
    EXPECT_EQ(m_strLog, L"DeviceIoControl ril 0x03000318LERROR: The device is not connected.\n");
    ril.Close();
    wl::UnregisterDriver(L"RIL1:");
    wl::ResetVirtualBoard();
}

}  // namespace
