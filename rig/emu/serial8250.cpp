// The 16550 family: no chip to emulate. The port under test is QEMU's second UART
// (ttyS1), a 16550A the guest's own 8250 driver runs; its far end is QEMU's third UART
// (ttyS2), the two joined by one Unix socket inside QEMU (run.sh). What the host writes on
// ttyS1 is read here from ttyS2, and what is written here on ttyS2 arrives on ttyS1.
//
// What QEMU lets the far end do, and so what the orders can do here:
//   - data: the socket is a telnet server at ttyS1's end, so a byte 0xFF is sent as
//     IAC IAC; bytes from ttyS1 come through unescaped;
//   - break: sent as IAC BRK, which QEMU turns into a received break (BI and a NUL in
//     the FIFO). QEMU sets BI for the whole FIFO, not for the NUL's place in it: the driver
//     marks the byte at the head of the FIFO as the break and passes the break's NUL as
//     data. A break is therefore sent only once the driver has read every byte sent before
//     it (its rx count in /proc/tty/driver/serial says so);
//   - lines: none. A socket backend has no modem lines, so ttyS1 reads CTS, DSR and DCD
//     on and RI off for ever, and nothing moves them ("lines" orders change nothing);
//   - errors: none. QEMU never sets FE or PE, and its FIFO takes no more than it has room
//     for, so no overrun; an "error" order is dropped with its byte sent plain;
//   - unplug: a QEMU UART stays where it is; what comes nearest is a hang-up, which
//     "unplug" makes with TIOCVHANGUP on ttyS1 (as root, past TIOCEXCL): every open file
//     of the port is hung up, as when a USB adapter goes. "replug" has nothing to do; the
//     port opens again once its last user has closed it.
// What the host drives is read from ttyS1's own registers through /dev/port: MCR (DTR,
// RTS) and LCR (the frame, the break), which read without side effects. The divisor cannot
// be read without setting DLAB under the running driver, so the rate is not known here:
// "state" says baud=0.
//
// Threads: a reader of ttyS2 (what the host sent), a writer of ttyS2 (what the orders and
// the loopback wiring send, in order, so that a break can wait for the bytes before it
// without holding the emulator's lock), and a poller of the registers every 2 ms.
#include "rig/emu/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

namespace rig {

namespace {

constexpr const char* kPortTty = "ttyS1";
constexpr const char* kFarTty = "/dev/ttyS2";
constexpr uint8_t kIac = 0xff, kBrk = 0xf3;
// LCR and MCR bits (include/uapi/linux/serial_reg.h).
constexpr uint8_t kLcrDlab = 0x80, kLcrSbc = 0x40, kLcrSpar = 0x20, kLcrEpar = 0x10, kLcrParity = 0x08,
                  kLcrStop = 0x04;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02;
constexpr auto kPollPeriod = std::chrono::milliseconds(2);
// How long a break waits for the driver to read what was sent before it.
constexpr auto kBreakWait = std::chrono::seconds(2);

// The ttyS1 line of /proc/tty/driver/serial: its rx count, or -1.
long ReceivedCount(int line) {
    std::ifstream in("/proc/tty/driver/serial");
    std::string text;
    std::string head = std::to_string(line) + ":";
    while (std::getline(in, text)) {
        if (text.compare(0, head.size(), head) != 0) continue;
        std::istringstream words(text);
        std::string word;
        while (words >> word)
            if (word.compare(0, 3, "rx:") == 0) return std::stol(word.substr(3));
    }
    return -1;
}

Frame FrameOfLcr(uint8_t lcr) {
    Frame frame;
    frame.baud = 0;
    frame.dataBits = (lcr & 0x03) + 5;
    frame.stopBits = (lcr & kLcrStop) ? 2 : 1;
    if (!(lcr & kLcrParity)) frame.parity = 'n';
    else if (lcr & kLcrSpar) frame.parity = (lcr & kLcrEpar) ? 's' : 'm';
    else frame.parity = (lcr & kLcrEpar) ? 'e' : 'o';
    return frame;
}

class QemuUart;

// What the family hands its transport to send on ttyS2, in order.
struct Outgoing {
    std::vector<uint8_t> bytes;  // already escaped for telnet
    bool brk = false;
    long dataBytes = 0;  // bytes the port will receive from it (a break counts one)
};

class QemuUart : public Family {
public:
    const char* Name() const override { return "serial8250"; }
    DeviceIds Ids() const override { return {}; }
    InterfaceDesc Interface() const override { return {}; }
    bool Setup(const usb_ctrlrequest&, std::span<const uint8_t>, std::vector<uint8_t>*) override { return false; }
    void Out(int, std::span<const uint8_t>) override {}

    // FarEnd: queued for the transport's writer, never sent under the lock.
    void LinesChanged(const Lines&) override {}
    void Received(std::span<const uint8_t> bytes, std::optional<LineError>) override {
        Outgoing out;
        for (uint8_t b : bytes) {
            out.bytes.push_back(b);
            if (b == kIac) out.bytes.push_back(kIac);
        }
        out.dataBytes = static_cast<long>(bytes.size());
        Queue(std::move(out));
    }
    void BreakReceived() override {
        Outgoing out;
        out.bytes = {kIac, kBrk};
        out.brk = true;
        out.dataBytes = 1;
        Queue(std::move(out));
    }

    void Queue(Outgoing out) {
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_queue.push_back(std::move(out));
        }
        m_queued.notify_all();
    }
    bool Take(Outgoing* out) {
        std::unique_lock<std::mutex> lock(m_queueLock);
        m_queued.wait(lock, [this] { return !m_queue.empty(); });
        *out = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

private:
    std::mutex m_queueLock;
    std::condition_variable m_queued;
    std::deque<Outgoing> m_queue;
};

class QemuUartTransport : public Transport {
public:
    QemuUartTransport(Emulator& emu, QemuUart* family) : m_emu(emu), m_family(family) {}

    bool In(int, std::span<const uint8_t>) override { return false; }
    void ReadOut(int, bool) override {}

    bool Start() override {
        if (!FindPort()) return false;
        m_far = open(kFarTty, O_RDWR | O_NOCTTY | O_CLOEXEC);
        m_ports = open("/dev/port", O_RDONLY | O_CLOEXEC);
        if (m_far < 0 || m_ports < 0) {
            std::fprintf(stderr, "rig_chipemu: serial8250: open %s or /dev/port: %s\n", kFarTty, std::strerror(errno));
            return false;
        }
        termios t{};
        tcgetattr(m_far, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CRTSCTS | HUPCL);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        cfsetspeed(&t, B115200);
        tcsetattr(m_far, TCSANOW, &t);
        DiscardGreeting();
        m_rxBase = ReceivedCount(m_line);
        std::thread([this] { ReadFar(); }).detach();
        std::thread([this] { WriteFar(); }).detach();
        std::thread([this] { PollRegisters(); }).detach();
        return true;
    }
    std::string Unplug() override {
        std::string path = std::string("/dev/") + kPortTty;
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::string("err open ") + path + ": " + std::strerror(errno);
        int r = ioctl(fd, TIOCVHANGUP);
        int err = errno;
        close(fd);
        return r == 0 ? "ok" : std::string("err TIOCVHANGUP: ") + std::strerror(err);
    }
    std::string Replug() override { return "ok"; }
    void Stop() override {}

private:
    bool FindPort() {
        // ttyS1's line number and I/O base, as the driver registered it.
        std::ifstream in(std::string("/sys/class/tty/") + kPortTty + "/port");
        std::string base;
        if (!(in >> base)) {
            std::fprintf(stderr, "rig_chipemu: serial8250: no /sys/class/tty/%s/port\n", kPortTty);
            return false;
        }
        m_base = std::stol(base, nullptr, 16);
        m_line = std::atoi(kPortTty + 4);
        return m_base > 0;
    }

    void DiscardGreeting() {
        // QEMU's telnet server greets its client when QEMU starts (WILL ECHO, WILL SGA,
        // WILL and DO BINARY); what of it is still on its way is not the host's.
        tcflush(m_far, TCIOFLUSH);
        pollfd p{m_far, POLLIN, 0};
        uint8_t buffer[64];
        while (poll(&p, 1, 300) > 0 && read(m_far, buffer, sizeof buffer) > 0) {
        }
    }

    void ReadFar() {
        uint8_t buffer[512];
        for (;;) {
            ssize_t n = read(m_far, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::lock_guard<std::mutex> guard(m_emu.lock);
            m_emu.uart.HostData(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        }
    }

    void WriteFar() {
        for (;;) {
            Outgoing out;
            m_family->Take(&out);
            if (out.brk) AwaitDriverRead();
            size_t done = 0;
            while (done < out.bytes.size()) {
                ssize_t n = write(m_far, out.bytes.data() + done, out.bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
            m_sent += out.dataBytes;
        }
    }

    void AwaitDriverRead() {
        // Everything sent so far leaves ttyS2, then the driver of ttyS1 reads it all.
        tcdrain(m_far);
        auto until = std::chrono::steady_clock::now() + kBreakWait;
        while (ReceivedCount(m_line) < m_rxBase + m_sent && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(kPollPeriod);
    }

    void PollRegisters() {
        bool first = true;
        uint8_t last[2] = {};
        for (;;) {
            uint8_t regs[2];  // LCR, MCR
            if (pread(m_ports, regs, sizeof regs, m_base + 3) != static_cast<ssize_t>(sizeof regs)) return;
            // The driver sets DLAB for the moment it writes the divisor; that LCR is not a frame.
            bool steady = !(regs[0] & kLcrDlab);
            if (steady && (first || regs[0] != last[0] || regs[1] != last[1])) {
                std::lock_guard<std::mutex> guard(m_emu.lock);
                Uart& uart = m_emu.uart;
                bool dtr = regs[1] & kMcrDtr, rts = regs[1] & kMcrRts;
                if (first || dtr != uart.Dtr() || rts != uart.Rts()) uart.HostControl(dtr, rts);
                Frame frame = FrameOfLcr(regs[0]);
                if (first || !(frame == uart.CurrentFrame())) uart.HostFrame(frame);
                bool brk = regs[0] & kLcrSbc;
                if (brk != uart.BreakOn()) uart.HostBreak(brk);
                last[0] = regs[0];
                last[1] = regs[1];
                first = false;
            }
            std::this_thread::sleep_for(kPollPeriod);
        }
    }

    Emulator& m_emu;
    QemuUart* m_family;
    int m_far = -1;
    int m_ports = -1;
    long m_base = 0;
    int m_line = 1;
    long m_rxBase = 0;
    std::atomic<long> m_sent{0};
};

}  // namespace

std::unique_ptr<Family> MakeSerial8250() { return std::make_unique<QemuUart>(); }

std::unique_ptr<Transport> MakeQemuUartTransport(Emulator& emu) {
    auto* family = dynamic_cast<QemuUart*>(emu.family.get());
    if (!family) return nullptr;
    return std::make_unique<QemuUartTransport>(emu, family);
}

}  // namespace rig
