// rig_net: the console outside the test machine on the FT232R's real driver, across
// Debian's ser2net in the guest serving /dev/ttyUSB0 with the README's configuration.
// The console's own network port (rfc2217://, and the link's monitor over it) reaches
// ser2net through QEMU's forward; the test drives the chip's far end through the
// emulator's TCP control, forwarded the same way. Built for the host, not the guest; run
// by run.sh once the guest says "RIG net - serving" (guest/init).
//
// Every change goes: emulator order -> FT232R status packet -> ftdi_sio -> the tty ->
// ser2net's modem-state poll -> NOTIFY-MODEMSTATE -> the console's event; and the other
// way: the console's RFC 2217 command -> ser2net -> the tty's ioctl -> ftdi_sio's vendor
// request -> the emulator's state.
#include "tests/platform/net/net_fixture.h"
#include "rig.h"
#include "support/link_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace rignet {

struct Options {
    std::string ser2net;  // "127.0.0.1:PORT", QEMU's forward to the guest's ser2net
    std::string control;  // "tcp:127.0.0.1:PORT", the forward to the emulator's control
};
Options g_options;

namespace {

constexpr DWORD kArmed = 0x01FD;  // what the link arms
const wchar_t kName[] = L"NET9:";

std::string Url() { return "rfc2217://" + g_options.ser2net; }

// The emulator's far end at rest: every line the chip reads off, no loopback. Each test
// starts from there and from a connection of its own (ser2net opens the tty afresh).
testing::AssertionResult FarEndAtRest(rigtest::Control& control) {
    if (!control.Connect(g_options.control)) return testing::AssertionFailure() << "no control at " << g_options.control;
    for (const char* order : {"loopback 0", "hold 0", "lines CTS=0 DSR=0 RI=0 DCD=0"}) {
        std::string answer = control.Order(order);
        if (answer != "ok") return testing::AssertionFailure() << order << ": " << answer;
    }
    return testing::AssertionSuccess();
}

std::string HexBytes(const std::string& bytes) {
    std::string text;
    char pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : " %02x", c);
        text += pair;
    }
    return text;
}

std::string EveryByteValue() {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return all;
}

unsigned long long Written(rigtest::Control& control) {
    return std::stoull("0" + rigtest::StateValue(control.Order("state"), "written"));
}

class RigNet : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FarEndAtRest(control));
        port = wltest::OpenNetPort(kName, Url());
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << "ser2net at " << Url() << ": " << GetLastError();
        ASSERT_TRUE(SetCommMask(port, kArmed));
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        wl::UnregisterDriver(kName);
    }

    // Reads what has arrived until `count` bytes are there or a wait finds nothing more.
    std::string ReadBytes(std::size_t count) {
        std::string got;
        while (got.size() < count) {
            char buffer[512];
            DWORD n = 0;
            while (got.size() < count && ReadFile(port, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
            if (got.size() >= count) break;
            wltest::WaitResult r = wltest::WaitEventWithin(port, "the bytes from the board");
            if (!r.ok) break;
        }
        return got;
    }

    rigtest::Control control;
    HANDLE port = INVALID_HANDLE_VALUE;
};

// The far end's lines, one change at a time: each is its event with the levels after it,
// RI coming on is none (it comes with CTS here so that the levels can be read) and RI going
// off is the ring.
TEST_F(RigNet, EachModemLineChangeIsItsEventWithTheLevels) {
    struct Step {
        const char* order;
        DWORD event;
        DWORD status;
    } steps[] = {
        {"lines CTS=1", EV_CTS, MS_CTS_ON},
        {"lines DSR=1", EV_DSR, MS_CTS_ON | MS_DSR_ON},
        {"lines DCD=1", EV_RLSD, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
        {"lines CTS=0 RI=1", EV_CTS, MS_DSR_ON | MS_RLSD_ON | MS_RING_ON},
        {"lines RI=0", EV_RING, MS_DSR_ON | MS_RLSD_ON},
        {"lines DSR=0 DCD=0", EV_DSR | EV_RLSD, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.order);
        auto ordered = std::chrono::steady_clock::now();
        ASSERT_EQ(control.Order(step.order), "ok");
        wltest::WaitResult r = wltest::WaitEventWithin(port, step.order);
        ASSERT_TRUE(r.ok) << r.error;
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ordered).count();
        std::printf("rig_net: %s -> event 0x%lx after %.0f ms\n", step.order, static_cast<unsigned long>(r.mask), ms);
        EXPECT_EQ(r.mask, step.event);
        DWORD status = 0;
        ASSERT_TRUE(GetCommModemStatus(port, &status));
        EXPECT_EQ(status, step.status);
    }
}

// A break and the line errors from the board. ser2net reads the tty raw (no PARMRK, no
// INPCK), where a break is a NUL byte like any other and a byte with a parity or framing
// error is just its byte, and sends them as those bytes with no NOTIFY-LINESTATE: the
// console gets exactly those bytes and no break or error event, up to the server's next
// modem-state notification (CTS, ordered after them), which TCP keeps in order.
TEST_F(RigNet, ABreakAndLineErrorsArriveAsTheBytesTheRawTtyReads) {
    struct Row {
        std::vector<std::string> orders;
        std::string bytes;
    } rows[] = {
        {{"break"}, std::string(1, '\0')},
        {{"error parity", "data 41"}, "A"},
        {{"error framing", "data 42"}, "B"},
    };
    bool cts = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.orders.front());
        for (const std::string& order : row.orders) ASSERT_EQ(control.Order(order), "ok");
        cts = !cts;
        ASSERT_EQ(control.Order(cts ? "lines CTS=1" : "lines CTS=0"), "ok");
        std::string got;
        DWORD seen = 0;
        while (!(seen & EV_CTS)) {
            wltest::WaitResult r = wltest::WaitEventWithin(port, "the bytes, then CTS");
            ASSERT_TRUE(r.ok) << r.error;
            seen |= r.mask;
            char buffer[64];
            DWORD n = 0;
            while (ReadFile(port, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
        }
        EXPECT_EQ(HexBytes(got), HexBytes(row.bytes));
        EXPECT_FALSE(seen & (EV_BREAK | EV_ERR))
            << "event 0x" << std::hex << seen << ": this ser2net sends the line state, so a break or an "
            << "error is now an event, and this test and the README's note should say so";
    }
}

// DTR, RTS and BREAK as the console sets them, on the chip.
TEST_F(RigNet, DtrRtsAndBreakSetByTheConsoleReachTheChip) {
    struct Row {
        DWORD function;
        const char* key;
        const char* value;
    } rows[] = {
        {CLRDTR, "dtr", "0"}, {SETDTR, "dtr", "1"}, {CLRRTS, "rts", "0"},
        {SETRTS, "rts", "1"}, {SETBREAK, "brk", "1"}, {CLRBREAK, "brk", "0"},
    };
    std::string last;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.value);
        ASSERT_TRUE(EscapeCommFunction(port, row.function)) << GetLastError();
        EXPECT_TRUE(control.AwaitState(row.key, row.value, wltest::kBound, &last)) << last;
    }
}

// The rate and frame asked of the console's port reach the real driver: the chip's own
// requests (its divisor decoded to the rate it runs at), and the server's answers are
// what the console reads back.
TEST_F(RigNet, ASettingsChangeReachesTheRealDriver) {
    struct Row {
        DWORD baud;
        BYTE bits, parity, stop;
        const char* runs;
        const char* bitsSeen;
        const char* paritySeen;
        const char* stopSeen;
    } rows[] = {
        {9600, 7, EVENPARITY, ONESTOPBIT, "9600", "7", "e", "1"},
        {57600, 8, ODDPARITY, TWOSTOPBITS, "57554", "8", "o", "2"},
        {115200, 8, NOPARITY, ONESTOPBIT, "115385", "8", "n", "1"},
    };
    std::string last;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = row.baud;
        dcb.ByteSize = row.bits;
        dcb.Parity = row.parity;
        dcb.StopBits = row.stop;
        ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
        EXPECT_TRUE(control.AwaitState("baud", row.runs, wltest::kBound, &last)) << last;
        EXPECT_TRUE(control.AwaitState("bits", row.bitsSeen, wltest::kBound, &last)) << last;
        EXPECT_EQ(rigtest::StateValue(last, "parity"), row.paritySeen) << last;
        EXPECT_EQ(rigtest::StateValue(last, "stop"), row.stopSeen) << last;
        DCB back{};
        back.DCBlength = sizeof back;
        ASSERT_TRUE(GetCommState(port, &back));
        EXPECT_EQ(back.BaudRate, row.baud) << "ser2net's answer is the rate in force";
        EXPECT_EQ(back.ByteSize, row.bits);
        EXPECT_EQ(back.Parity, row.parity);
        EXPECT_EQ(back.StopBits, row.stop);
    }
}

// Every byte value, 0xFF (Telnet's IAC) included, from the board to the console, and from
// the console to the chip and back through the emulator's loopback: exactly those bytes,
// and the chip took exactly 256 (the server undid the doubled IAC).
TEST_F(RigNet, EveryByteValueGoesAcrossExactlyBothWays) {
    const std::string all = EveryByteValue();
    for (std::size_t at = 0; at < all.size(); at += 64)
        ASSERT_EQ(control.Order("data " + HexBytes(all.substr(at, 64))), "ok");
    EXPECT_EQ(ReadBytes(all.size()), all);

    ASSERT_EQ(control.Order("loopback 1"), "ok");
    unsigned long long before = Written(control);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(port, all.data(), static_cast<DWORD>(all.size()), &put, nullptr));
    ASSERT_EQ(put, all.size());
    EXPECT_EQ(ReadBytes(all.size()), all);
    EXPECT_EQ(Written(control) - before, all.size());
}

// ser2net itself on the real driver, seen from a bare Telnet client (no console in
// between): it answers SET-CONTROL (DTR, RTS, BREAK) with the value the tty took (over a
// pseudo-terminal it never answers DTR; BREAK off is the exception, below), and it notifies a modem line's change on its own poll of the tty with
// no modem-state mask asked for.
class RawClient {
public:
    bool Connect(const std::string& hostPort) {
        std::size_t colon = hostPort.rfind(':');
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoul(hostPort.substr(colon + 1))));
        if (inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &address.sin_addr) != 1) return false;
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Send(const std::string& bytes) { return write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }
    // Reads until what has come holds `wanted` after `from`, within the tests' bound; the
    // offset just past it, or npos.
    std::size_t AwaitBytes(const std::string& wanted, std::size_t from = 0) {
        auto until = std::chrono::steady_clock::now() + wltest::kBound;
        for (;;) {
            std::size_t at = m_got.find(wanted, from);
            if (at != std::string::npos) return at + wanted.size();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::string::npos;
            char buffer[512];
            ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return std::string::npos;
            m_got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::string& Got() const { return m_got; }

private:
    int m_fd = -1;
    std::string m_got;
};

std::string Bytes(std::initializer_list<unsigned> values) {
    std::string bytes;
    for (unsigned v : values) bytes += static_cast<char>(v);
    return bytes;
}

TEST(RigNetServer, Ser2netAnswersSetControlAndNotifiesTheLinesOnItsOwnPoll) {
    rigtest::Control control;
    ASSERT_TRUE(FarEndAtRest(control));
    RawClient client;
    ASSERT_TRUE(client.Connect(g_options.ser2net));
    // IAC WILL COM-PORT-OPTION, and the server's IAC DO COM-PORT-OPTION.
    ASSERT_TRUE(client.Send(Bytes({0xff, 0xfb, 0x2c})));
    ASSERT_NE(client.AwaitBytes(Bytes({0xff, 0xfd, 0x2c})), std::string::npos) << HexBytes(client.Got());
    // SET-CONTROL: each answer is 105 with the value in force, and the chip has it. BREAK
    // off is answered as BREAK on (5), though the tty's break is off: ser2net 4.3.11's
    // answer, which the console keeps and never acts on.
    struct Control {
        unsigned value;
        unsigned answer;
        const char* key;
        const char* level;
    } controls[] = {
        {9, 9, "dtr", "0"}, {8, 8, "dtr", "1"}, {12, 12, "rts", "0"},
        {11, 11, "rts", "1"}, {5, 5, "brk", "1"}, {6, 5, "brk", "0"},
    };
    std::string last;
    for (const Control& c : controls) {
        SCOPED_TRACE(c.value);
        std::size_t from = client.Got().size();
        ASSERT_TRUE(client.Send(Bytes({0xff, 0xfa, 0x2c, 5, c.value, 0xff, 0xf0})));
        EXPECT_NE(client.AwaitBytes(Bytes({0xff, 0xfa, 0x2c, 105, c.answer, 0xff, 0xf0}), from), std::string::npos)
            << HexBytes(client.Got().substr(from));
        EXPECT_TRUE(control.AwaitState(c.key, c.level, wltest::kBound, &last)) << last;
    }
    // DSR on at the chip: NOTIFY-MODEMSTATE (107) with DSR's level (0x20) and its delta (0x02).
    std::size_t from = client.Got().size();
    auto ordered = std::chrono::steady_clock::now();
    ASSERT_EQ(control.Order("lines DSR=1"), "ok");
    std::size_t at = client.AwaitBytes(Bytes({0xff, 0xfa, 0x2c, 107}), from);
    ASSERT_NE(at, std::string::npos) << HexBytes(client.Got().substr(from));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ordered).count();
    ASSERT_NE(client.AwaitBytes(Bytes({0xff, 0xf0}), at), std::string::npos);
    unsigned state = static_cast<unsigned char>(client.Got()[at]);
    std::printf("rig_net: DSR on -> NOTIFY-MODEMSTATE 0x%02x after %.0f ms\n", state, ms);
    EXPECT_EQ(state & 0x22u, 0x22u) << "DSR's level and delta";
}

// The console's link over the same server: the monitor lights the indicators from the
// board's lines, counts the ring, and the bytes go both ways.
class RigNetLink : public wltest::LinkFixture {
protected:
    RigNetLink() : LinkFixture(kName) {
        DrainOnDataArrived();
        wl::SNetTarget target;
        std::string why;
        if (wl::ParseNetTarget(Url(), &target, &why)) wl::RegisterDriver(kName, wl::MakeNetPortDriver(target));
    }
    ~RigNetLink() override { wl::UnregisterDriver(kName); }
    rigtest::Control control;
};

TEST_F(RigNetLink, TheMonitorShowsTheBoardsLinesAndTheBytesGoBothWays) {
    ASSERT_TRUE(FarEndAtRest(control));
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.IsMonitorRunning());
    ASSERT_EQ(control.Order("lines CTS=1 DSR=1 DCD=1"), "ok");
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("Cts 1") && owner.CountOf("Dsr 1") && owner.CountOf("Rlsd 1"); },
                           "the three indicators"));
    // RI comes on with CTS going off, so that the indicator shows the server has seen it;
    // its going off is the ring.
    std::size_t ctsOff = owner.CountOf("Cts 0");
    ASSERT_EQ(control.Order("lines CTS=0 RI=1"), "ok");
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("Cts 0") > ctsOff; }, "CTS off with RI on"));
    EXPECT_EQ(owner.CountOf("Ring 1"), 0u) << "RI coming on is no ring";
    ASSERT_EQ(control.Order("lines RI=0"), "ok");
    ASSERT_TRUE(ServeUntil([&] { return owner.CountOf("Ring 1") == 1; }, "the ring"));
    std::string last;
    unsigned long long before = Written(control);
    EXPECT_TRUE(link.QueueTransmit(L"AT\r"));
    EXPECT_TRUE(control.AwaitState("written", std::to_string(before + 3), wltest::kBound, &last)) << last;
    ASSERT_EQ(control.Order("data 0d 0a 4f 4b 0d 0a"), "ok");
    ASSERT_TRUE(ServeUntil([&] { return owner.Received() == "\r\nOK\r\n"; }, "the answer OK")) << owner.Received();
    link.Close();
}

// One line per test for run.sh and the guest to count: "RIG net - Suite.Test PASS|FAIL".
class RigLines : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult* result = info.result();
        bool passed = result->Passed() && !result->Skipped();
        std::printf("RIG net - %s.%s %s\n", info.test_suite_name(), info.name(), passed ? "PASS" : "FAIL");
        std::fflush(stdout);
    }
};

}  // namespace
}  // namespace rignet

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--ser2net") rignet::g_options.ser2net = argv[i + 1];
        else if (flag == "--control") rignet::g_options.control = argv[i + 1];
        else {
            std::fprintf(stderr, "rig_net: unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    if (rignet::g_options.ser2net.empty() || rignet::g_options.control.empty()) {
        std::fprintf(stderr, "usage: rig_net [gtest flags] --ser2net HOST:PORT --control tcp:ADDRESS:PORT\n");
        return 2;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new rignet::RigLines);
    return RUN_ALL_TESTS();
}
