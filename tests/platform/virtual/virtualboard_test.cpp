// The virtual board through the platform calls, as the serial link and the board's code
// reach it: "COM2:" with its modem, "RIL1:", and the registers.
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/kernel.h"
#include "platform/core/registers.h"
#include "platform/virtual/install.h"
#include "platform/virtual/virtualboard.h"
#include "platform/virtual/virtualmodem.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr DWORD kLinkMask = 0x01FD;
using wltest::kBound;

HANDLE OpenPort() {
    return CreateFileW(L"COM2:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Each test starts from a board at power-up with its devices in the table.
class VirtualBoardTest : public testing::Test {
protected:
    void SetUp() override {
        wl::ResetVirtualBoard();
        wl::InstallVirtualBoard();
        m_hPort = OpenPort();
        ASSERT_NE(m_hPort, INVALID_HANDLE_VALUE);
        // The open raises DTR and RTS; the modem answers with DSR and CTS a few
        // milliseconds later (its clock, not a thread), and the tests start from there.
        auto start = std::chrono::steady_clock::now();
        while ((Status() & (MS_CTS_ON | MS_DSR_ON)) != (MS_CTS_ON | MS_DSR_ON)) {
            ASSERT_LT(std::chrono::steady_clock::now() - start, wltest::kBound) << "the modem never answered the open";
            std::this_thread::yield();
        }
    }
    void TearDown() override {
        if (m_hPort != INVALID_HANDLE_VALUE) CloseHandle(m_hPort);
        wl::ResetVirtualBoard();
    }

    void Send(const std::string& bytes) {
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(m_hPort, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
        ASSERT_EQ(put, bytes.size());
    }
    // Reads until a read returns 0 bytes, as the link's receive pump does, in pieces of
    // at most chunk bytes. A read that leaves bytes behind makes the port report receive
    // again, so a test that watches the events reads everything at once, as the link does.
    std::string ReadAll(DWORD chunk = 1024) {
        std::string text;
        std::vector<char> buffer(chunk);
        for (int pass = 0; pass < 10000; ++pass) {
            DWORD got = 0;
            if (!ReadFile(m_hPort, buffer.data(), chunk, &got, nullptr)) {
                ADD_FAILURE() << "ReadFile failed with " << GetLastError();
                break;
            }
            if (got == 0) return text;
            text.append(buffer.data(), got);
        }
        ADD_FAILURE() << "the port never ran dry";
        return text;
    }
    DWORD Status() {
        DWORD status = 0xFFFF;
        EXPECT_TRUE(GetCommModemStatus(m_hPort, &status));
        return status;
    }

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
};

// ---------------------------------------------------------------------------------------
// What the modem answers: each row is a dialogue from power-up, every step the bytes sent
// and everything that can be read afterwards.

struct Step {
    std::string m_strSend;
    std::string m_strAnswer;
};

struct DialogueCase {
    const char* m_pszName;
    std::vector<Step> m_steps;
};

std::string Ok() { return "\r\nOK\r\n"; }
std::string Framed(const std::string& text) { return "\r\n" + text + "\r\n"; }
std::string Echoed(const std::string& command, const std::string& answer) { return command + answer; }
Step Command(const std::string& command, const std::string& answer) { return {command, Echoed(command, answer)}; }

const std::string kLongDial = "ATD" + std::string(126, '5') + ";\r";   // 128 characters after "AT"
const std::string kOverlongDial = "ATD" + std::string(127, '5') + ";\r";  // one more

const DialogueCase kDialogues[] = {
    {"attention", {Command("AT\r", Ok())}},
    {"either case, bytes before the prefix and spaces are skipped",
     {Command("xyz at + c g m i\r", Framed("WRENLINE") + Ok()), Command("a t\r", "")}},
    {"identity",
     {Command("ATI\r", Framed("WRENLINE VGM1\r\nREVISION 01.00") + Ok()), Command("AT+CGMI\r", Framed("WRENLINE") + Ok()),
      Command("at+cgmm\r", Framed("VGM1") + Ok()), Command("AT+CGSN\r", Framed("490154203237518") + Ok()),
      Command("AT+CPIN?\r", Framed("+CPIN: READY") + Ok())}},
    {"network with the radio on",
     {Command("AT+CSQ\r", Framed("+CSQ: 18,99") + Ok()), Command("AT+CREG?\r", Framed("+CREG: 0,1") + Ok()),
      Command("AT+COPS?\r", Framed("+COPS: 0,0,\"WRENLINE NET\"") + Ok()),
      Command("AT+CFUN?\r", Framed("+CFUN: 1") + Ok())}},
    {"AT+CFUN switches the radio and the network answers follow",
     {Command("AT+CFUN=0\r", Ok()), Command("AT+CFUN?\r", Framed("+CFUN: 0") + Ok()),
      Command("AT+CSQ\r", Framed("+CSQ: 99,99") + Ok()), Command("AT+CREG?\r", Framed("+CREG: 0,0") + Ok()),
      Command("AT+COPS?\r", Framed("+COPS: 0") + Ok()), Command("ATD123;\r", Framed("NO CARRIER")),
      Command("AT+WRING\r", Framed("ERROR")), Command("AT+CFUN=1\r", Ok()),
      Command("AT+CREG?\r", Framed("+CREG: 0,1") + Ok()), Command("AT+CFUN=2\r", Framed("ERROR"))}},
    {"echo off and on",
     {Command("ATE0\r", Ok()), {"AT\r", Ok()}, {"ATE1\r", Ok()}, Command("AT\r", Ok())}},
    {"unknown commands", {Command("AT+FOO\r", Framed("ERROR")), Command("ATX\r", Framed("ERROR"))}},
    {"NUL and bytes above 0x7F are echoed and refuse the line",
     {Command(std::string("AT\0\r", 4), Framed("ERROR")), Command("AT\xC3\xA9\r", Framed("ERROR")),
      Command("AT\r", Ok())}},
    {"the line holds 128 characters after AT",
     {Command(kLongDial, Ok()), Command("ATH\r", Ok()), Command(kOverlongDial, Framed("ERROR")),
      Command("AT\r", Ok())}},
    {"backspace edits the line", {Command("ATQ\bI\r", Framed("WRENLINE VGM1\r\nREVISION 01.00") + Ok())}},
    {"text without the prefix is echoed and not answered", {Command("hello\r", "")}},
    {"dialling",
     {Command("ATD123;\r", Ok()), Command("ATD456;\r", Framed("ERROR")), Command("ATH\r", Ok()),
      Command("ATD123\r", Framed("NO CARRIER")), Command("ATD;\r", Framed("ERROR")),
      Command("ATDabc;\r", Framed("ERROR")), Command("ATA\r", Framed("NO CARRIER"))}},
    {"ringing on demand",
     {Command("AT+WRING\r", Ok() + Framed("RING")), Command("AT+WRING\r", Framed("ERROR")), Command("ATA\r", Ok()),
      Command("ATZ\r", Ok())}},
    {"ATZ turns echo back on", {Command("ATE0\r", Ok()), {"ATZ\r", Ok()}, Command("AT\r", Ok())}},
};

TEST_F(VirtualBoardTest, ModemAnswersItsCommands) {
    for (const DialogueCase& row : kDialogues) {
        SCOPED_TRACE(row.m_pszName);
        wl::ResetVirtualBoard();
        for (const Step& step : row.m_steps) {
            Send(step.m_strSend);
            EXPECT_EQ(ReadAll(7), step.m_strAnswer) << "after sending " << testing::PrintToString(step.m_strSend);
        }
        Send("ATH\r");
        ReadAll();
    }
}

// A frame of 7 data bits carries the low 7 bits of each byte, both ways.
TEST_F(VirtualBoardTest, SevenBitFrameDropsTheTopBit) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(m_hPort, &dcb));
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    ASSERT_TRUE(SetCommState(m_hPort, &dcb));
    Send("AT\xC9\r");  // 0xC9 arrives as 'I'
    EXPECT_EQ(ReadAll(), "ATI\r" + Framed("WRENLINE VGM1\r\nREVISION 01.00") + Ok());
}

TEST_F(VirtualBoardTest, PortStateDefaultsAndRefusals) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(m_hPort, &dcb));
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    struct Row {
        const char* m_pszName;
        std::function<void(DCB&)> m_change;
    };
    const Row refused[] = {
        {"baud rate 0", [](DCB& d) { d.BaudRate = 0; }},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
        {"parity 5", [](DCB& d) { d.Parity = 5; }},
        {"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.m_pszName);
        DCB changed = dcb;
        row.m_change(changed);
        EXPECT_FALSE(SetCommState(m_hPort, &changed));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    dcb.BaudRate = 115200;
    EXPECT_TRUE(SetCommState(m_hPort, &dcb));
}

TEST_F(VirtualBoardTest, PortIsExclusiveAndReadsRunDry) {
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadAll(), "");
    CloseHandle(m_hPort);
    m_hPort = OpenPort();
    EXPECT_NE(m_hPort, INVALID_HANDLE_VALUE);
}

TEST_F(VirtualBoardTest, VendorCodeAndEscapeFunctions) {
    struct ControlRow {
        DWORD m_dwCode;
        DWORD m_dwIn;
        DWORD m_dwOut;
        DWORD m_dwError;  // ERROR_SUCCESS when accepted
    };
    const ControlRow controls[] = {
        {0xEFDB0292, 2, 0, ERROR_SUCCESS},          {0xEFDB0292, 1, 0, ERROR_INVALID_PARAMETER},
        {0xEFDB0292, 3, 0, ERROR_INVALID_PARAMETER}, {0xEFDB0292, 0, 0, ERROR_INVALID_PARAMETER},
        {0xEFDB0292, 2, 4, ERROR_INVALID_PARAMETER}, {0xEFDB0293, 2, 0, ERROR_NOT_SUPPORTED},
        {0x03000318, 0, 4, ERROR_NOT_SUPPORTED},
    };
    for (const ControlRow& row : controls) {
        SCOPED_TRACE(testing::Message() << std::hex << row.m_dwCode << " in " << row.m_dwIn << " out " << row.m_dwOut);
        BYTE in[4] = {0x84, 0x00, 0, 0};
        BYTE out[4] = {};
        BOOL ok = DeviceIoControl(m_hPort, row.m_dwCode, in, row.m_dwIn, row.m_dwOut ? out : nullptr, row.m_dwOut,
                                  nullptr, nullptr);
        EXPECT_EQ(ok != FALSE, row.m_dwError == ERROR_SUCCESS);
        if (!ok) {
            EXPECT_EQ(GetLastError(), row.m_dwError);
        }
    }
    for (DWORD function : {SETRTS, CLRRTS, SETDTR, CLRDTR, SETBREAK, CLRBREAK, SETIR, CLRIR}) {
        SCOPED_TRACE(function);
        EXPECT_TRUE(EscapeCommFunction(m_hPort, function));
    }
    for (DWORD function : {0u, SETXOFF, SETXON, 7u, 12u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(function);
        EXPECT_FALSE(EscapeCommFunction(m_hPort, function));
    }
}

TEST_F(VirtualBoardTest, RadioInterfaceDriver) {
    HANDLE ril = CreateFileW(L"RIL1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr);
    ASSERT_NE(ril, INVALID_HANDLE_VALUE);
    struct RilRow {
        DWORD m_dwCode;
        DWORD m_dwIn;
        DWORD m_dwOut;
        DWORD m_dwError;
        const char* m_pszRegistration;  // what AT+CREG? answers afterwards
    };
    const RilRow rows[] = {
        {0x03000314, 0, 4, ERROR_SUCCESS, "+CREG: 0,0"},         {0x03000318, 0, 4, ERROR_SUCCESS, "+CREG: 0,1"},
        {0x03000314, 1, 4, ERROR_INVALID_PARAMETER, "+CREG: 0,1"}, {0x03000314, 0, 2, ERROR_INVALID_PARAMETER, "+CREG: 0,1"},
        {0x03000310, 0, 4, ERROR_NOT_SUPPORTED, "+CREG: 0,1"},     {0x03000314, 0, 8, ERROR_SUCCESS, "+CREG: 0,0"},
    };
    for (const RilRow& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.m_dwCode << " in " << row.m_dwIn << " out " << row.m_dwOut);
        BYTE in[1] = {};
        BYTE out[8] = {0xFF, 0xFF, 0xFF, 0xFF};
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(ril, row.m_dwCode, row.m_dwIn ? in : nullptr, row.m_dwIn, out, row.m_dwOut,
                                  &returned, nullptr);
        EXPECT_EQ(ok != FALSE, row.m_dwError == ERROR_SUCCESS);
        if (ok) {
            EXPECT_EQ(returned, 4u);
        } else {
            EXPECT_EQ(GetLastError(), row.m_dwError);
        }
        Send("AT+CREG?\r");
        EXPECT_EQ(ReadAll(), Echoed("AT+CREG?\r", Framed(row.m_pszRegistration) + Ok()));
    }
    // Without power the driver has no modem to switch.
    wl::WriteRegister32(wl::kVirtualBank2Level, 0);
    BYTE out[4];
    EXPECT_FALSE(DeviceIoControl(ril, 0x03000318, nullptr, 0, out, 4, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(ril);
}

// ---------------------------------------------------------------------------------------
// Events, through a monitor thread that waits as the link's does.

// Runs the event wait on a thread of its own until a wait fails, and keeps each result.
class CEventWatcher {
public:
    struct Result {
        BOOL m_bOk;
        DWORD m_dwMask;
    };

    explicit CEventWatcher(HANDLE port) : m_hPort(port), m_thread([this] { Run(); }) {}
    ~CEventWatcher() { Stop(); }

    // A cleared mask ends a pending wait, and every later wait fails at once.
    void Stop() {
        if (!m_thread.joinable()) return;
        SetCommMask(m_hPort, 0);
        m_thread.join();
    }

    // Waits until the events reported since the last call cover bits; returns all the
    // bits reported meanwhile, or fails the test when the bound passes first.
    DWORD WaitFor(DWORD bits) {
        std::unique_lock<std::mutex> lock(m_lock);
        DWORD seen = 0;
        bool covered = m_cvResult.wait_for(lock, kBound, [&] {
            seen = 0;
            for (std::size_t i = m_nTaken; i < m_results.size(); ++i) seen |= m_results[i].m_dwMask;
            return (seen & bits) == bits;
        });
        if (!covered) ADD_FAILURE() << std::hex << "events 0x" << bits << " never came; saw 0x" << seen;
        m_nTaken = m_results.size();
        return seen;
    }

    // Waits, bounded, for a result that pred accepts among those not yet taken.
    bool WaitForResult(const std::function<bool(const Result&)>& pred, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cvResult.wait_for(lock, bound, [&] {
            for (std::size_t i = m_nTaken; i < m_results.size(); ++i)
                if (pred(m_results[i])) {
                    m_nTaken = i + 1;
                    return true;
                }
            return false;
        });
    }

    bool WaitForEnd() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cvResult.wait_for(lock, kBound, [&] { return m_bEnded; });
    }

private:
    void Run() {
        for (;;) {
            DWORD mask = 0;
            BOOL ok = WaitCommEvent(m_hPort, &mask, nullptr);
            std::lock_guard<std::mutex> guard(m_lock);
            m_results.push_back({ok, mask});
            if (!ok) m_bEnded = true;
            m_cvResult.notify_all();
            if (!ok) return;
        }
    }

    HANDLE m_hPort;
    std::mutex m_lock;
    std::condition_variable m_cvResult;
    std::vector<Result> m_results;
    std::size_t m_nTaken = 0;
    bool m_bEnded = false;
    std::thread m_thread;
};

struct LineStep {
    const char* m_pszName;
    std::function<void(HANDLE)> m_action;
    DWORD m_dwEvents;       // exactly the events this step raises
    DWORD m_dwStatus;       // the modem status afterwards
    DWORD m_dwStatusIgnore; // status bits whose timing the step does not fix
    std::string m_strRead;  // what can be read afterwards
};

void Write(HANDLE port, const std::string& bytes) {
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
}
std::function<void(HANDLE)> Sending(std::string bytes) {
    return [bytes](HANDLE port) { Write(port, bytes); };
}
std::function<void(HANDLE)> Escaping(DWORD function) {
    return [function](HANDLE port) { ASSERT_TRUE(EscapeCommFunction(port, function)); };
}
std::function<void(HANDLE)> GsmSwitch(bool bOn) {
    return [bOn](HANDLE) { wl::WriteRegister32(wl::kVirtualBank2Level, bOn ? wl::kVirtualGsmPowerBit : 0); };
}

constexpr DWORD kUp = MS_CTS_ON | MS_DSR_ON;
constexpr DWORD kRxTx = EV_RXCHAR | EV_TXEMPTY;

const LineStep kLineSteps[] = {
    {"RTS off drops CTS", Escaping(CLRRTS), EV_CTS, MS_DSR_ON, 0, ""},
    {"RTS on raises CTS", Escaping(SETRTS), EV_CTS, kUp, 0, ""},
    {"AT", Sending("AT\r"), kRxTx, kUp, 0, "AT\r\r\nOK\r\n"},
    {"a call raises RLSD", Sending("ATD5551234;\r"), kRxTx | EV_RLSD, kUp | MS_RLSD_ON, 0, "ATD5551234;\r\r\nOK\r\n"},
    {"DTR drop hangs up, and DSR falls with it", Escaping(CLRDTR), EV_RXCHAR | EV_RLSD | EV_DSR, MS_CTS_ON, 0,
     "\r\nNO CARRIER\r\n"},
    {"DTR up again: DSR answers a moment later", Escaping(SETDTR), EV_DSR, kUp, 0, ""},
    {"an incoming call rings", Sending("AT+WRING\r"), kRxTx, kUp, MS_RING_ON, "AT+WRING\r\r\nOK\r\n\r\nRING\r\n"},
    // Answering ends the ring pulse: its trailing edge is the ring's event.
    {"answering raises RLSD", Sending("ATA\r"), kRxTx | EV_RLSD | EV_RING, kUp | MS_RLSD_ON, 0, "ATA\r\r\nOK\r\n"},
    {"hanging up drops RLSD", Sending("ATH\r"), kRxTx | EV_RLSD, kUp, 0, "ATH\r\r\nOK\r\n"},
    {"a break is answered with a break", [](HANDLE port) {
         ASSERT_TRUE(EscapeCommFunction(port, SETBREAK));
         ASSERT_TRUE(EscapeCommFunction(port, CLRBREAK));
     }, EV_BREAK, kUp, 0, ""},
    {"echo off", Sending("ATE0\r"), kRxTx, kUp, 0, "ATE0\r\r\nOK\r\n"},
    {"GSM switch off drops DSR and CTS", GsmSwitch(false), EV_CTS | EV_DSR, 0, 0, ""},
    {"without power the modem answers nothing", Sending("AT\r"), EV_TXEMPTY, 0, 0, ""},
    {"GSM switch on raises them", GsmSwitch(true), EV_CTS | EV_DSR, kUp, 0, ""},
    {"the modem starts as after reset", Sending("AT\r"), kRxTx, kUp, 0, "AT\r\r\nOK\r\n"},
};

TEST_F(VirtualBoardTest, LinesAndEventsFollowTheModem) {
    ASSERT_TRUE(SetCommMask(m_hPort, kLinkMask));
    EXPECT_EQ(Status(), kUp);
    CEventWatcher watcher(m_hPort);
    for (const LineStep& step : kLineSteps) {
        SCOPED_TRACE(step.m_pszName);
        step.m_action(m_hPort);
        if (step.m_dwEvents != 0) {
            EXPECT_EQ(watcher.WaitFor(step.m_dwEvents), step.m_dwEvents);
        }
        EXPECT_EQ(Status() & ~step.m_dwStatusIgnore, step.m_dwStatus);
        EXPECT_EQ(ReadAll(), step.m_strRead);
    }
}

// The receive event comes when bytes wait and, since the last one, bytes arrived or the
// reader read: a monitor that stops reading is not woken again for the same bytes, and
// bytes left behind are reported again after the next read.
TEST_F(VirtualBoardTest, ReceiveEventNeedsNewBytesOrARead) {
    ASSERT_TRUE(SetCommMask(m_hPort, kLinkMask));
    CEventWatcher watcher(m_hPort);
    Send("AT\r");
    EXPECT_EQ(watcher.WaitFor(kRxTx), kRxTx);
    ASSERT_TRUE(EscapeCommFunction(m_hPort, CLRRTS));
    EXPECT_EQ(watcher.WaitFor(EV_CTS), EV_CTS);
    char byte;
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(m_hPort, &byte, 1, &got, nullptr));
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(watcher.WaitFor(EV_RXCHAR), EV_RXCHAR);
    Send("AT\r");
    EXPECT_EQ(watcher.WaitFor(kRxTx), kRxTx);
    EXPECT_EQ(ReadAll(), "T\r\r\nOK\r\nAT\r\r\nOK\r\n");
}

// A new mask ends a wait pending on another thread at once, with success and no events;
// closing the port fails a pending wait.
TEST_F(VirtualBoardTest, SetCommMaskAndCloseEndAPendingWait) {
    ASSERT_TRUE(SetCommMask(m_hPort, kLinkMask));
    CEventWatcher watcher(m_hPort);
    // The watcher may not have entered its wait yet when the mask changes; the mask is set
    // again until a wait has seen it, as the link's close does.
    bool woke = false;
    for (auto start = std::chrono::steady_clock::now(); !woke && std::chrono::steady_clock::now() - start < kBound;) {
        ASSERT_TRUE(SetCommMask(m_hPort, kLinkMask));
        woke = watcher.WaitForResult([](const CEventWatcher::Result& r) { return r.m_bOk && r.m_dwMask == 0; }, 20ms);
    }
    EXPECT_TRUE(woke) << "SetCommMask never ended the pending wait";
    CloseHandle(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(watcher.WaitForEnd()) << "closing the port did not end the pending wait";
}

// Each wake answers one wait, pending or next, with success and no events; nothing else
// ends a wait on the quiet line.
TEST_F(VirtualBoardTest, EachWakeAnswersExactlyOneWait) {
    ASSERT_TRUE(SetCommMask(m_hPort, kLinkMask));
    ASSERT_TRUE(WakeCommEvent(m_hPort));
    ASSERT_TRUE(WakeCommEvent(m_hPort));
    CEventWatcher watcher(m_hPort);
    auto woken = [](const CEventWatcher::Result& r) { return r.m_bOk && r.m_dwMask == 0; };
    EXPECT_TRUE(watcher.WaitForResult(woken, std::chrono::duration_cast<std::chrono::milliseconds>(kBound)));
    EXPECT_TRUE(watcher.WaitForResult(woken, std::chrono::duration_cast<std::chrono::milliseconds>(kBound)));
    EXPECT_FALSE(watcher.WaitForResult(woken, 50ms)) << "a wake was answered twice";
}

// ---------------------------------------------------------------------------------------
// Registers.

TEST(VirtualBoardRegisters, ResetValuesAndTheMap) {
    wl::ResetVirtualBoard();
    wl::InstallVirtualBoard();
    struct Row {
        DWORD m_dwAddress;
        DWORD m_dwReset;
    };
    const Row rows[] = {
        {0xA9000000, 0x00000000}, {0xA9000004, 0x00000000}, {0xA4000068, 0x00000040},
        {0xA4000064, 0x00000040}, {0xAC0203C8, 0x00000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.m_dwAddress);
        EXPECT_EQ(wl::ReadRegister32(row.m_dwAddress), row.m_dwReset);
        wl::WriteRegister32(row.m_dwAddress, 0xFFFFFFFF);
        EXPECT_EQ(wl::ReadRegister32(row.m_dwAddress), 0xFFFFFFFFu) << "a register keeps all 32 bits";
    }
    EXPECT_EQ(wl::ReadRegister32(0xA9000008), 0u) << "outside the map";
    wl::WriteRegister32(0xA9000008, 5);
    EXPECT_EQ(wl::ReadRegister32(0xA9000008), 0u);
    wl::ResetVirtualBoard();
}

// Every call is one access of the installed file, as made; an unaligned address reaches
// no file and is reported.
TEST(VirtualBoardRegisters, InstalledFileSeesEachAccessOnce) {
    class CCounter : public wl::IRegisterFile {
    public:
        DWORD Read32(DWORD address) override {
            m_log.push_back("read " + std::to_string(address));
            return 0x55AA55AA;
        }
        void Write32(DWORD address, DWORD value) override {
            m_log.push_back("write " + std::to_string(address) + " " + std::to_string(value));
        }
        std::vector<std::string> m_log;
    };
    wl::InstallVirtualBoard();
    auto counter = std::make_shared<CCounter>();
    std::wstring debugger;
    wl::SetDebugOutputSink([&](const wchar_t* text) { debugger += text; });
    std::shared_ptr<wl::IRegisterFile> previous = wl::InstallRegisterFile(counter);
    EXPECT_EQ(wl::ReadRegister32(8), 0x55AA55AAu);
    wl::WriteRegister32(12, 3);
    EXPECT_EQ(wl::ReadRegister32(6), 0u);
    wl::WriteRegister32(0xA4000066, 1);
    wl::InstallRegisterFile(previous);
    wl::SetDebugOutputSink({});
    EXPECT_EQ(counter->m_log, (std::vector<std::string>{"read 8", "write 12 3"}));
    EXPECT_NE(debugger.find(L"unaligned register read at 00000006"), std::wstring::npos) << debugger;
    EXPECT_NE(debugger.find(L"unaligned register write at a4000066"), std::wstring::npos) << debugger;
    EXPECT_EQ(previous, wl::VirtualBoardRegisters());
}

}  // namespace

namespace {

// The modem's answer to a rise reaches a wait already pending, a few milliseconds later,
// also while bytes come and go meanwhile.
TEST_F(VirtualBoardTest, TheAnswerToARiseReachesAPendingWait) {
    ASSERT_TRUE(SetCommMask(m_hPort, EV_CTS | EV_RXCHAR | EV_TXEMPTY));
    CEventWatcher watcher(m_hPort);
    ASSERT_TRUE(EscapeCommFunction(m_hPort, CLRRTS));
    EXPECT_EQ(watcher.WaitFor(EV_CTS) & EV_CTS, DWORD(EV_CTS));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(EscapeCommFunction(m_hPort, SETRTS));
    Send("AT\r");
    EXPECT_EQ(watcher.WaitFor(EV_CTS) & EV_CTS, DWORD(EV_CTS));
    EXPECT_GE(std::chrono::steady_clock::now() - start, wl::kAnswerDelay) << "not before the modem's delay";
    EXPECT_EQ(Status() & MS_CTS_ON, DWORD(MS_CTS_ON));
}

}  // namespace
