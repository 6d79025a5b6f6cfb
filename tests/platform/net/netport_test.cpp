// The network port device against servers this project did not write: pyserial's RFC 2217
// server (its PortManager over a test port the test drives) and socat for raw TCP, plus
// the servers that go wrong, written here as plain sockets.
#include "net_fixture.h"
#include "support/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

namespace {

using wltest::OpenNetPort;
using wltest::WaitEventWithin;

constexpr DWORD kArmed = 0x01FD;  // what the link arms

std::string Hex(const std::string& bytes) {
    std::string text;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

std::string EveryByteValue(int rounds) {
    std::string all;
    for (int r = 0; r < rounds; ++r)
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return all;
}

// Reads until the wait fails; returns what was read.
std::string ReadUntilLost(HANDLE port, wltest::WaitResult* last) {
    std::string got;
    for (int turns = 0; turns < 100000; ++turns) {
        *last = WaitEventWithin(port, "bytes or the end");
        if (!last->ok) break;
        char buffer[1024];
        DWORD n = 0;
        while (ReadFile(port, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    }
    return got;
}

// What the debugger output says while a test runs.
class DebuggerOutput {
public:
    DebuggerOutput() {
        wl::SetDebugOutputSink([this](const wchar_t* text) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_text += text;
        });
    }
    ~DebuggerOutput() { wl::SetDebugOutputSink({}); }
    std::wstring Text() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    std::size_t Count(const std::wstring& part) {
        std::wstring text = Text();
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

private:
    std::mutex m_lock;
    std::wstring m_text;
};

// A socket on a port the system picks; it listens and accepts only when told.
class Listener : public wltest::TcpListener {
public:
    Listener() : TcpListener(false) {}
};

wl::SNetTimes ShortTimes() {
    wl::SNetTimes times;
    times.m_nNegotiateMs = 300;
    times.m_nAnswerMs = 300;
    times.m_nResolveMs = 3000;
    times.m_nConnectMs = 3000;
    return times;
}

// Opens name through tcp:// to server, which takes the connection: the port, and the
// server's side of the connection in *client.
HANDLE OpenAccepted(Listener& server, const wchar_t* name, int* client) {
    server.Listen();
    std::thread accepting([&] { *client = server.Accept(); });
    HANDLE h = OpenNetPort(name, server.Url("tcp"), ShortTimes());
    accepting.join();
    return h;
}

class ComPort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.Ok()) << "python3 with pyserial's rfc2217 module (Debian's python3-serial)";
        port = OpenNetPort(L"NET1:", peer.Url());
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << "open failed with " << GetLastError() << "; " << peer.Process().AllText();
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        wl::UnregisterDriver(L"NET1:");
    }
    // Waits until the far side has printed line (from line `from` on).
    testing::AssertionResult FarSideSays(const std::string& line, std::size_t from = 0) {
        if (peer.Process().WaitLine([&](const std::string& l) { return l == line; }, from)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the far side never said \"" << line << "\"; it said:\n"
                                           << peer.Process().AllText();
    }

    wltest::ComPortPeer peer;
    HANDLE port = INVALID_HANDLE_VALUE;
};

TEST_F(ComPort, OpenStartsTheLineAsAHostPortDoesAndReadsTheServersState) {
    EXPECT_TRUE(FarSideSays("dtr 1"));
    EXPECT_TRUE(FarSideSays("rts 1"));
    EXPECT_TRUE(FarSideSays("rtscts 0"));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u) << "the test port's rate, as the server answered it";
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    EXPECT_EQ(wl::FindDriver(L"NET1:")->Description(), wl::FromUtf8Lenient(peer.Url())) << "what the status line shows";
}

TEST_F(ComPort, EverySettingRoundTripsThroughTheServer) {
    struct Row {
        DWORD baud;
        BYTE size;
        BYTE parity;
        BYTE stop;
        const char* parityLetter;
        int stopBits;
    } rows[] = {
        {115200, 8, NOPARITY, ONESTOPBIT, "N", 1}, {2400, 7, EVENPARITY, ONESTOPBIT, "E", 1},
        {38400, 8, ODDPARITY, TWOSTOPBITS, "O", 2}, {57600, 5, MARKPARITY, ONESTOPBIT, "M", 1},
        {300, 6, SPACEPARITY, TWOSTOPBITS, "S", 2},  {250000, 8, NOPARITY, ONESTOPBIT, "N", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        std::size_t from = peer.Process().LineCount();
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = row.baud;
        dcb.ByteSize = row.size;
        dcb.Parity = row.parity;
        dcb.StopBits = row.stop;
        ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
        EXPECT_TRUE(FarSideSays("baudrate " + std::to_string(row.baud), from));
        EXPECT_TRUE(FarSideSays("bytesize " + std::to_string(row.size), from));
        EXPECT_TRUE(FarSideSays(std::string("parity ") + row.parityLetter, from));
        EXPECT_TRUE(FarSideSays("stopbits " + std::to_string(row.stop == TWOSTOPBITS ? 2 : 1), from));
        DCB back{};
        back.DCBlength = sizeof back;
        ASSERT_TRUE(GetCommState(port, &back));
        EXPECT_EQ(back.BaudRate, row.baud);
        EXPECT_EQ(back.ByteSize, row.size);
        EXPECT_EQ(back.Parity, row.parity);
        EXPECT_EQ(back.StopBits, row.stop);
    }
}

TEST_F(ComPort, FlowControlAndWhatNoServerCarriesAreAsOnAHostPort) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port, &dcb));
    std::size_t from = peer.Process().LineCount();
    dcb.fOutxCtsFlow = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(SetCommState(port, &dcb));
    EXPECT_TRUE(FarSideSays("rtscts 1", from));
    DCB back{};
    back.DCBlength = sizeof back;
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.fRtsControl, RTS_CONTROL_HANDSHAKE) << "the server's answer is the state in force";

    struct Refused {
        const char* what;
        void (*change)(DCB*);
        DWORD error;
    } refused[] = {
        {"one and a half stop bits", [](DCB* d) { d->StopBits = ONE5STOPBITS; }, ERROR_INVALID_PARAMETER},
        {"rate 0", [](DCB* d) { d->BaudRate = 0; }, ERROR_INVALID_PARAMETER},
        {"nine data bits", [](DCB* d) { d->ByteSize = 9; }, ERROR_INVALID_PARAMETER},
        {"DTR handshake", [](DCB* d) { d->fDtrControl = DTR_CONTROL_HANDSHAKE; }, ERROR_NOT_SUPPORTED},
        {"RTS toggle", [](DCB* d) { d->fRtsControl = RTS_CONTROL_TOGGLE; }, ERROR_NOT_SUPPORTED},
        {"DSR flow", [](DCB* d) { d->fOutxDsrFlow = 1; }, ERROR_NOT_SUPPORTED},
    };
    for (const Refused& row : refused) {
        DCB bad = back;
        row.change(&bad);
        EXPECT_FALSE(SetCommState(port, &bad)) << row.what;
        EXPECT_EQ(GetLastError(), row.error) << row.what;
    }
    for (DWORD func : {SETIR, CLRIR, SETXOFF, SETXON, DWORD{77}}) {
        EXPECT_FALSE(EscapeCommFunction(port, func)) << func;
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << func;
    }
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(port, 0xEFDB0292, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(ComPort, DtrRtsAndBreakReachTheFarSide) {
    struct Row {
        DWORD func;
        const char* seen;
    } rows[] = {
        {CLRDTR, "dtr 0"}, {SETDTR, "dtr 1"},     {CLRRTS, "rts 0"},
        {SETRTS, "rts 1"}, {SETBREAK, "break 1"}, {CLRBREAK, "break 0"},
    };
    for (const Row& row : rows) {
        std::size_t from = peer.Process().LineCount();
        ASSERT_TRUE(EscapeCommFunction(port, row.func)) << row.seen;
        EXPECT_TRUE(FarSideSays(row.seen, from));
    }
}

TEST_F(ComPort, ModemLineChangesAreLineEventsWithTheLevels) {
    ASSERT_TRUE(SetCommMask(port, kArmed));
    struct Step {
        bool cts, dsr, ri, cd;
        DWORD event;
        DWORD status;
    } steps[] = {
        {true, false, false, false, EV_CTS, MS_CTS_ON},
        {true, true, false, false, EV_DSR, MS_CTS_ON | MS_DSR_ON},
        {true, true, false, true, EV_RLSD, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
        {false, true, false, true, EV_CTS, MS_DSR_ON | MS_RLSD_ON},
        {false, false, false, false, EV_DSR | EV_RLSD, 0},
    };
    for (const Step& step : steps) {
        peer.Lines(step.cts, step.dsr, step.ri, step.cd);
        wltest::WaitResult r = WaitEventWithin(port, "a line change");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.mask, step.event);
        DWORD status = 0;
        ASSERT_TRUE(GetCommModemStatus(port, &status));
        EXPECT_EQ(status, step.status);
    }
}

TEST_F(ComPort, ARingIsOneEventWhenRiGoesOff) {
    ASSERT_TRUE(SetCommMask(port, kArmed));
    peer.Lines(false, false, true, false);
    peer.Lines(false, false, false, false);
    wltest::WaitResult r = WaitEventWithin(port, "the ring");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.mask, EV_RING) << "RI coming on is no event; its trailing edge is the ring";
    // One more change shows that no second ring was pending.
    peer.Lines(true, false, false, false);
    r = WaitEventWithin(port, "CTS after the ring");
    EXPECT_EQ(r.mask, EV_CTS);
}

TEST_F(ComPort, BreaksAndLineErrorsFromTheServersLineState) {
    ASSERT_TRUE(SetCommMask(port, kArmed));
    struct Row {
        const char* state;
        DWORD event;
    } rows[] = {{"10", EV_BREAK}, {"08", EV_ERR}, {"04", EV_ERR}, {"02", EV_ERR}, {"18", EV_BREAK | EV_ERR}};
    for (const Row& row : rows) {
        // pyserial's server never sends the line state: the test sends it in its place.
        peer.Process().Send(std::string("raw fffa2c6a") + row.state + "fff0");
        wltest::WaitResult r = WaitEventWithin(port, "a line state");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.mask, row.event) << row.state;
    }
}

TEST_F(ComPort, EveryByteValueGoesAcrossExactlyBothWays) {
    ASSERT_TRUE(FarSideSays("connected"));
    std::string all = EveryByteValue(4);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(port, all.data(), static_cast<DWORD>(all.size()), &put, nullptr));
    ASSERT_EQ(put, all.size());
    std::string seen;
    ASSERT_TRUE(peer.Process().WaitUntil([&](const std::vector<std::string>& lines) {
        seen.clear();
        for (const std::string& line : lines)
            if (line.rfind("data ", 0) == 0) seen += line.substr(5);
        return seen.size() >= all.size() * 2;
    })) << "the far side got " << seen.size() / 2 << " bytes";
    EXPECT_EQ(seen, Hex(all)) << "0xFF doubled on the way and undone by the server, nothing else changed";

    ASSERT_TRUE(SetCommMask(port, kArmed));
    peer.Process().Send("send " + Hex(all));
    std::string got;
    while (got.size() < all.size()) {
        wltest::WaitResult r = WaitEventWithin(port, "the bytes back");
        ASSERT_TRUE(r.ok);
        char buffer[1024];
        DWORD n = 0;
        do {
            ASSERT_TRUE(ReadFile(port, buffer, sizeof buffer, &n, nullptr));
            got.append(buffer, n);
        } while (n > 0);
    }
    EXPECT_EQ(got, all);
}

TEST_F(ComPort, AServerClosingInAFloodGivesEveryByteThenOneHangUp) {
    DebuggerOutput debugger;
    ASSERT_TRUE(SetCommMask(port, kArmed));
    ASSERT_TRUE(FarSideSays("connected"));
    constexpr int kFlood = 300000;
    peer.Process().Send("flood " + std::to_string(kFlood));
    ASSERT_TRUE(FarSideSays("flooded"));
    peer.Process().Send("close");
    wltest::WaitResult last;
    std::string got = ReadUntilLost(port, &last);
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.error, ERROR_BROKEN_PIPE) << "the hang-up's one code";
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kFlood)) << "nothing received before the end is lost";
    for (std::size_t i = 0; i < got.size(); ++i)
        if (static_cast<unsigned char>(got[i]) != (i % 256)) FAIL() << "byte " << i << " changed";
    // Every later call fails the same way, and the loss is said once.
    DWORD mask = 0;
    EXPECT_FALSE(WaitCommEvent(port, &mask, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    DWORD put = 0;
    EXPECT_FALSE(WriteFile(port, "x", 1, &put, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(EscapeCommFunction(port, SETDTR));
    EXPECT_EQ(debugger.Count(L"the server closed the connection"), 1u) << std::string(debugger.Text().begin(), debugger.Text().end());
}

// The monitor parks in its wait while the window's thread writes the state: the answers
// reach the state write whichever of the two runs the socket, and the line's events still
// reach the wait.
// A write in the window's thread after the server's end has come in, while the monitor
// still has bytes to read, fails alone: nothing is sent after the end (which would make the
// server's side reset the connection), the bytes are all read, and only then the wait
// fails.
TEST_F(ComPort, AWriteAfterTheEndFailsAloneUntilTheBytesBeforeItAreRead) {
    ASSERT_TRUE(SetCommMask(port, kArmed));
    ASSERT_TRUE(FarSideSays("connected"));
    constexpr int kFlood = 50000;  // all of it in the console's socket before the end
    peer.Process().Send("flood " + std::to_string(kFlood));
    ASSERT_TRUE(FarSideSays("flooded"));
    peer.Process().Send("close");
    ASSERT_TRUE(FarSideSays("disconnected"));
    wltest::WaitResult first = WaitEventWithin(port, "the flood");
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(first.mask & EV_RXCHAR);
    DWORD put = 0;
    EXPECT_FALSE(WriteFile(port, "x", 1, &put, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(WriteFile(port, "x", 1, &put, nullptr)) << "and again, the same way";
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    std::string got;
    char buffer[1024];
    DWORD n = 0;
    while (ReadFile(port, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    wltest::WaitResult last;
    got += ReadUntilLost(port, &last);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kFlood)) << "no byte lost to the failed write";
    EXPECT_EQ(last.error, ERROR_BROKEN_PIPE);
}

TEST_F(ComPort, AStateWriteGetsItsAnswersWhileTheMonitorWaits) {
    ASSERT_TRUE(SetCommMask(port, kArmed));
    auto waiting = std::async(std::launch::async, [&] {
        wltest::WaitResult r;
        r.ok = WaitCommEvent(port, &r.mask, nullptr);
        return r;
    });
    for (DWORD baud : {1200u, 4800u, 19200u, 230400u}) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = baud;
        ASSERT_TRUE(SetCommState(port, &dcb)) << baud << ": " << GetLastError();
    }
    EXPECT_NE(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << "no event came";
    peer.Lines(true, false, false, false);
    if (waiting.wait_for(wltest::kBound) != std::future_status::ready) {
        ADD_FAILURE() << "the wait never saw CTS";
        SetCommMask(port, kArmed);
    }
    wltest::WaitResult r = waiting.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mask, EV_CTS);
}

// Reconnect: after the server drops the connection, the same target is connected again
// behind the same handle, with the state and the DTR and RTS levels it had.
TEST_F(ComPort, AfterALostConnectionTheSameServerIsTakenUpAgainWithTheStateItHad) {
    DebuggerOutput debugger;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = 2400;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    ASSERT_TRUE(SetCommState(port, &dcb));
    ASSERT_TRUE(EscapeCommFunction(port, CLRDTR));
    ASSERT_TRUE(SetCommMask(port, kArmed));
    ASSERT_TRUE(FarSideSays("dtr 0"));

    peer.Process().Send("close");
    wltest::WaitResult lost = WaitEventWithin(port, "the lost connection");
    ASSERT_FALSE(lost.ok);
    std::size_t from = peer.Process().LineCount();
    auto reconnecting = std::async(std::launch::async, [&] { return ReconnectComm(port); });
    ASSERT_EQ(reconnecting.wait_for(wltest::kBound), std::future_status::ready) << peer.Process().AllText();
    ASSERT_TRUE(reconnecting.get()) << GetLastError();
    EXPECT_TRUE(FarSideSays("connected", from));
    EXPECT_TRUE(FarSideSays("baudrate 2400", from)) << "the state is put back";
    EXPECT_TRUE(FarSideSays("bytesize 7", from));
    EXPECT_TRUE(FarSideSays("parity E", from));
    EXPECT_TRUE(peer.Process().WaitUntil([&](const std::vector<std::string>& lines) {
        // The fresh open raises DTR; the level asked for last is put back after it.
        for (std::size_t i = lines.size(); i-- > from;)
            if (lines[i].rfind("dtr ", 0) == 0) return lines[i] == "dtr 0";
        return false;
    })) << peer.Process().AllText();
    DCB back{};
    back.DCBlength = sizeof back;
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.BaudRate, 2400u);

    ASSERT_TRUE(SetCommMask(port, kArmed));
    peer.Lines(true, false, false, false);
    wltest::WaitResult r = WaitEventWithin(port, "a line change after the reconnect");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mask, EV_CTS);
    EXPECT_EQ(debugger.Count(L"connected again"), 1u);
}

TEST(NetPortReconnect, ACancelEndsTheWaitForAServerThatDoesNotComeBack) {
    auto server = std::make_unique<Listener>();
    server->Listen();
    int client = -1;
    std::thread accepting([&] { client = server->Accept(); });
    HANDLE h = OpenNetPort(L"NET6:", server->Url("tcp"), ShortTimes());
    accepting.join();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetCommMask(h, kArmed));
    server.reset();  // the connection and the listening socket go: connections are refused
    wltest::WaitResult lost = WaitEventWithin(h, "the lost connection");
    ASSERT_FALSE(lost.ok);
    EXPECT_EQ(lost.error, ERROR_BROKEN_PIPE);
    auto reconnecting = std::async(std::launch::async, [&] {
        BOOL ok = ReconnectComm(h);
        return std::make_pair(ok, GetLastError());
    });
    EXPECT_NE(reconnecting.wait_for(std::chrono::milliseconds(50)), std::future_status::ready) << "it waits";
    ASSERT_TRUE(CancelReconnectComm(h));
    ASSERT_EQ(reconnecting.wait_for(wltest::kBound), std::future_status::ready);
    auto [ok, error] = reconnecting.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
    CloseHandle(h);
    wl::UnregisterDriver(L"NET6:");
}

// ---------------------------------------------------------------------------------------
// Servers that go wrong.

TEST(NetPortFaults, EachFailedOpenSaysWhyWithinItsBound) {
    DebuggerOutput debugger;
    Listener refusing;  // bound, never listening: the connection is refused
    HANDLE h = OpenNetPort(L"NET2:", refusing.Url("rfc2217"), ShortTimes());
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(debugger.Count(L"cannot connect (Connection refused)"), 1u);

    Listener silent;  // accepts (the kernel does) and never says a word
    silent.Listen();
    h = OpenNetPort(L"NET2:", silent.Url("rfc2217"), ShortTimes());
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(debugger.Count(L"took no part in Telnet's negotiation"), 1u);

    h = OpenNetPort(L"NET2:", "rfc2217://no-such-host.invalid:2001", ShortTimes());
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_TIMEOUT) << GetLastError();
    EXPECT_EQ(debugger.Count(L"unknown host") + debugger.Count(L"no answer for the host name"), 1u);

    Listener closing;  // accepts and closes at once
    closing.Listen();
    std::thread server([&] { close(closing.Accept()); });
    h = OpenNetPort(L"NET2:", closing.Url("rfc2217"), ShortTimes());
    server.join();
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    wl::UnregisterDriver(L"NET2:");
}

TEST(NetPortFaults, ATargetIsHostAndPortOnly) {
    struct Row {
        const char* url;
        bool ok;
    } rows[] = {
        {"rfc2217://rack3:2001", true},   {"tcp://10.0.0.7:4001", true},   {"rfc2217://[::1]:2001", true},
        {"rfc2217://rack3", false},       {"rfc2217://rack3:0", false},    {"rfc2217://rack3:65536", false},
        {"rfc2217://user@rack3:2001", false}, {"rfc2217://user:pw@rack3:2001", false},
        {"rfc2217://rack3:2001/x", false}, {"rfc2217://:2001", false},     {"telnet://rack3:23", false},
        {"rfc2217://[::1:2001", false},    {"tcp://rack 3:2001", false},
    };
    for (const Row& row : rows) {
        wl::SNetTarget target;
        std::string why;
        EXPECT_EQ(wl::ParseNetTarget(row.url, &target, &why), row.ok) << row.url << ": " << why;
        if (!row.ok) EXPECT_FALSE(why.empty()) << row.url;
    }
}

// A server that takes nothing: writes stop being taken once the store is full, nothing is
// held without bound, and every byte taken arrives in order once the server reads.
TEST(NetPortFaults, ASlowServerHoldsTheWriterBackWithoutLosingAByte) {
    Listener server;
    int client = -1;
    HANDLE h = OpenAccepted(server, L"NET3:", &client);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SetCommMask(h, kArmed));

    std::size_t taken = 0;
    char chunk[4096];
    for (int i = 0; i < 100000; ++i) {
        for (std::size_t j = 0; j < sizeof chunk; ++j) chunk[j] = static_cast<char>((taken + j) % 251);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(h, chunk, sizeof chunk, &put, nullptr));
        taken += put;
        if (put < sizeof chunk) break;
    }
    EXPECT_LT(taken, std::size_t{64} << 20) << "the writer was held back";

    std::size_t read = 0;
    bool inOrder = true;
    std::thread reading([&] {
        char in[65536];
        while (read < taken) {
            ssize_t n = recv(client, in, sizeof in, 0);
            if (n <= 0) break;
            for (ssize_t k = 0; k < n; ++k) inOrder = inOrder && static_cast<unsigned char>(in[k]) == (read + k) % 251;
            read += static_cast<std::size_t>(n);
        }
    });
    // Once the server reads, the transmit-empty event says the rest may follow.
    wltest::WaitResult r;
    do {
        r = WaitEventWithin(h, "the transmit-empty event");
    } while (r.ok && !(r.mask & EV_TXEMPTY));
    EXPECT_TRUE(r.ok);
    reading.join();
    EXPECT_EQ(read, taken);
    EXPECT_TRUE(inOrder);
    CloseHandle(h);
    wl::UnregisterDriver(L"NET3:");
}

// A read before anything has come gives nothing and no fault (the store is still empty,
// with no memory behind it); the first bytes after it are read whole.
TEST(NetPortStream, AReadBeforeTheFirstByteGivesNothing) {
    Listener server;
    int client = -1;
    HANDLE h = OpenAccepted(server, L"NET6:", &client);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_GE(client, 0);
    char buffer[16];
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr)) << GetLastError();
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(send(client, "OK", 2, MSG_NOSIGNAL), 2);
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + wltest::kBound;
    while (seen.size() < 2 && std::chrono::steady_clock::now() < until) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) break;
        seen.append(buffer, n);
        if (n == 0) std::this_thread::yield();
    }
    EXPECT_EQ(seen, "OK");
    CloseHandle(h);
    close(client);
    wl::UnregisterDriver(L"NET6:");
}

// A server that writes a stream in small pieces, as ser2net does (64 bytes a write, Nagle's
// algorithm on): while it streams, the device holds each read of the socket a moment so
// that the pieces come in fuller segments. Every byte still comes in order; the first
// bytes after the stream has stopped are an event at once, not held back; and a close in
// the middle of a stream ends the wait under way.
TEST(NetPortStream, SmallWritesComeWholeTheNextBurstIsAnEventAndACloseEndsTheWait) {
    Listener server;
    int client = -1;
    HANDLE h = OpenAccepted(server, L"NET5:", &client);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SetCommMask(h, kArmed));

    constexpr std::size_t kStream = std::size_t{2} << 20;
    std::promise<void> streamRead;
    std::promise<void> closed;
    std::thread writing([&] {
        char piece[64];
        for (std::size_t sent = 0; sent < kStream; sent += sizeof piece) {
            for (std::size_t j = 0; j < sizeof piece; ++j) piece[j] = static_cast<char>((sent + j) % 251);
            if (send(client, piece, sizeof piece, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof piece)) return;
        }
        // After the stream, once it has been read: one answer, then a stream that goes on
        // until the console closes.
        streamRead.get_future().wait();
        (void)send(client, "\r\nOK\r\n", 6, MSG_NOSIGNAL);
        std::future<void> end = closed.get_future();
        while (end.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            if (send(client, piece, sizeof piece, MSG_NOSIGNAL) <= 0) break;
    });

    std::string got;
    bool inOrder = true;
    while (got.size() < kStream && inOrder) {
        wltest::WaitResult r = WaitEventWithin(h, "the stream's bytes");
        if (!r.ok) break;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            for (DWORD k = 0; k < n; ++k)
                inOrder = inOrder && static_cast<unsigned char>(buffer[k]) == (got.size() + k) % 251;
            got.append(buffer, n);
        }
    }
    EXPECT_TRUE(inOrder) << "a byte changed or came out of order near byte " << got.size();
    ASSERT_EQ(got.size(), kStream);

    streamRead.set_value();
    std::string answer;
    while (answer.size() < 6) {
        wltest::WaitResult r = WaitEventWithin(h, "the answer after the stream");
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.mask & EV_RXCHAR);
        char buffer[6];
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(h, buffer, static_cast<DWORD>(6 - answer.size()), &n, nullptr));
        answer.append(buffer, n);
    }
    EXPECT_EQ(answer, "\r\nOK\r\n");

    // The second stream: the monitor waits on, then the window's thread closes the port.
    auto waiting = std::async(std::launch::async, [h] {
        for (;;) {
            DWORD mask = 0;
            if (!WaitCommEvent(h, &mask, nullptr)) return GetLastError();
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            }
            if (mask == 0) return DWORD{ERROR_SUCCESS};
        }
    });
    CloseHandle(h);
    EXPECT_EQ(waiting.wait_for(wltest::kBound), std::future_status::ready) << "the close did not end the wait";
    closed.set_value();
    writing.join();
    wl::UnregisterDriver(L"NET5:");
}

// ---------------------------------------------------------------------------------------
// Raw TCP against socat.

TEST(RawTcp, BytesGoAcrossUnchangedAndThereAreNoLines) {
    // socat echoes what it gets; -d -d says where it listens.
    wltest::PeerProcess socat({"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1", "PIPE"}, true);
    std::optional<std::string> listening = socat.WaitLine([](const std::string& l) { return l.find("listening on") != std::string::npos; });
    ASSERT_TRUE(listening) << socat.AllText();
    std::string port = listening->substr(listening->rfind(':') + 1);
    HANDLE h = OpenNetPort(L"NET4:", "tcp://127.0.0.1:" + port);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(h, kArmed));

    std::string all = EveryByteValue(4);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, all.data(), static_cast<DWORD>(all.size()), &put, nullptr));
    ASSERT_EQ(put, all.size());
    std::string got;
    while (got.size() < all.size()) {
        wltest::WaitResult r = WaitEventWithin(h, "the echo");
        ASSERT_TRUE(r.ok);
        char buffer[1024];
        DWORD n = 0;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    }
    EXPECT_EQ(got, all) << "0xFF is a byte like any other on a raw port";

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 115200;
    EXPECT_TRUE(SetCommState(h, &dcb)) << "a raw port keeps the state it is given";
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    DWORD status = 1;
    EXPECT_TRUE(GetCommModemStatus(h, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_FALSE(EscapeCommFunction(h, SETDTR));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(h);
    wl::UnregisterDriver(L"NET4:");
}

}  // namespace
