/*
 * Checks the calls that switch single output lines, and the vendor code, against the fake driver's
 * call list and the log. A table pairs each CSerialLink setter and value with the driver call,
 * failure text and log line it must give, and one test runs every row with the driver accepting
 * and then refusing. The other tests cover a link with no port open and the vendor code's control
 * call.
 */
#include "link_fixture.h"

namespace {

using Lines = LinkTest;

struct LineCase {
    // A pointer to the setter, so one loop can drive all the rows on the fixture's link.
    void (CSerialLink::*op)(bool);
    bool on;
    const char* call;
    const wchar_t* name;  // as it appears in the failure text
    const wchar_t* log;
};

const LineCase kLines[] = {
    {&CSerialLink::SetDtr, true, "Escape 5", L"SETDTR", L"set dtr to 1\n"},
    {&CSerialLink::SetDtr, false, "Escape 6", L"CLRDTR", L"set dtr to 0\n"},
    {&CSerialLink::SetBreak, true, "Escape 8", L"SETBREAK", L"set break to 1\n"},
    {&CSerialLink::SetBreak, false, "Escape 9", L"CLRBREAK", L"set break to 0\n"},
    {&CSerialLink::SetRts, true, "Escape 3", L"SETRTS", L"set rts to 1\n"},
    {&CSerialLink::SetRts, false, "Escape 4", L"CLRRTS", L"set rts to 0\n"},
    {&CSerialLink::SetIr, true, "Escape 10", L"SETIR", L"set ir to 1\n"},
    {&CSerialLink::SetIr, false, "Escape 11", L"CLRIR", L"set ir to 0\n"},
};

TEST_F(Lines, EachOperationSendsItsCodeAndLogs) {
    OpenAndWait();
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.call);
        // Accepted: one call, the log line only. Twice: nothing is suppressed.
        log.Clear();
        (link.*c.op)(c.on);
        (link.*c.op)(c.on);
        // The last two entries must both be this row's call: setting a line to the value it
        // already has still reaches the driver.
        auto calls = Dev().Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 1], c.call);
        EXPECT_EQ(calls[calls.size() - 2], c.call);
        EXPECT_EQ(log.Text(), std::wstring(c.log) + c.log);

        // Refused by the driver: the failure text, then the log line all the same.
        Dev().With([&] { Dev().failEscape = ERROR_NOT_SUPPORTED; });
        log.Clear();
        (link.*c.op)(c.on);
        EXPECT_EQ(log.Text(),
                  L"EscapeCommFunction(" + std::wstring(c.name) + L")ERROR: The request is not supported.\n" + c.log);
        // Lets the driver accept again, since the next row begins with the accepted case.
        Dev().With([&] { Dev().failEscape = ERROR_SUCCESS; });
    }
}

// The setter logs its line even after the failure, while the vendor code logs only the failure and
// returns false.
TEST_F(Lines, WithNoPortOpenTheCallFailsAndIsLogged) {
    link.SetBreak(false);
    EXPECT_EQ(log.Text(), L"EscapeCommFunction(CLRBREAK)ERROR: The handle is invalid.\nset break to 0\n");
    log.Clear();
    EXPECT_FALSE(link.SendVendorCode());
    EXPECT_EQ(log.Text(), L"DeviceIoControl com 0xEFDB0292LERROR: The handle is invalid.\n");
}

TEST_F(Lines, VendorCodeGoesToTheDriverWithItsTwoBytes) {
    OpenAndWait();
    EXPECT_TRUE(link.SendVendorCode());
    EXPECT_EQ(Dev().Calls().back(), "IoControl efdb0292 84 0 out 0");
    EXPECT_EQ(log.Text(), L"");

    Dev().With([&] { Dev().failIoControl = ERROR_NOT_SUPPORTED; });
    EXPECT_FALSE(link.SendVendorCode());
    EXPECT_EQ(log.Text(), L"DeviceIoControl com 0xEFDB0292LERROR: The request is not supported.\n");
}

}  // namespace
