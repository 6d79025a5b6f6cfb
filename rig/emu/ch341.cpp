// The CH340/CH341 serial chip as the ch341 driver (drivers/usb/serial/ch341.c) meets it.
//
// The driver speaks to the chip with five vendor requests to the device:
//   0x5F read version   two bytes, the version first (probe only)
//   0xA1 serial init    no data; value and index 0
//   0x9A write register value = second register << 8 | first, index = their values the
//                       same way (0x1312: prescaler and divisor; 0x2518: LCR and LCR2;
//                       0x1805: the break register and LCR)
//   0x95 read register  the same pairs, two bytes back (0x0706: the modem status;
//                       0x0005 at probe, whose stall tells the driver the chip has no
//                       break register; 0x1805 before each break change)
//   0xA4 modem control  value = ~MCR: DTR is bit 5, RTS bit 6, both inverted
// Bulk-in carries received bytes only, with nothing to mark a break or a bad byte: a
// break arrives as the zero byte the chip's receiver makes of it, and a byte with a
// framing or parity error arrives as it was read. The interrupt endpoint carries four
// bytes per status change, the third the modem status inverted (CTS bit 0, DSR 1, RI 2,
// DCD 3). The chip has no flow control of its own: it sends whatever it is given, at the
// line's rate, taking bulk-out only while its transmit buffer has room.
// The chip sends a status change before the bytes received after it, and the driver
// keeps the last status it was sent for TIOCMGET: received bytes go out only once the
// status packets queued before them have (UsbIo::InAfter), with dummy_hcd's FIFO held
// (Enabled) so that a transfer ends only once the host has it.
//
// Two chips, so that both of the driver's break paths run: "ch341" has a break register;
// "ch341-simbreak" stalls the read of it, so the driver simulates a break by sending one
// zero byte at its lowest rate (46 baud), and such a chip has a limited prescaler too.
// Both are version 0x31 (0x30 and above take the line settings in LCR; the driver
// writes no line settings at all to an older chip).
#include "rig/emu/emu.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rig {

namespace {

constexpr uint8_t kReqReadVersion = 0x5F;
constexpr uint8_t kReqWriteReg = 0x9A;
constexpr uint8_t kReqReadReg = 0x95;
constexpr uint8_t kReqSerialInit = 0xA1;
constexpr uint8_t kReqModemCtrl = 0xA4;

constexpr uint8_t kRegBreak = 0x05;
constexpr uint8_t kRegStatus = 0x06;
constexpr uint8_t kRegPrescaler = 0x12;
constexpr uint8_t kRegDivisor = 0x13;
constexpr uint8_t kRegLcr = 0x18;

constexpr uint8_t kNotBreak = 0x01;  // in the break register: set while no break is held
constexpr uint8_t kMcrDtr = 1 << 5;
constexpr uint8_t kMcrRts = 1 << 6;

constexpr uint8_t kLcrEnableRx = 0x80;
constexpr uint8_t kLcrEnableTx = 0x40;
constexpr uint8_t kLcrMarkSpace = 0x20;
constexpr uint8_t kLcrParEven = 0x10;
constexpr uint8_t kLcrEnablePar = 0x08;
constexpr uint8_t kLcrStop2 = 0x04;
constexpr uint8_t kLcrSizeMask = 0x03;

constexpr uint8_t kStatCts = 0x01;
constexpr uint8_t kStatDsr = 0x02;
constexpr uint8_t kStatRi = 0x04;
constexpr uint8_t kStatDcd = 0x08;

constexpr uint32_t kClock = 48000000;
// Below this the rate is the driver's simulated break (its lowest, 46 baud), not a rate
// anyone runs a line at.
constexpr uint32_t kBreakRateBelow = 50;
constexpr std::size_t kPacket = 32;  // the chip's bulk packets
// The chip's transmit buffer: it takes bulk-out only while what it holds fits, and sends
// at the line's rate, so the host's queue drains as fast as the line does.
constexpr std::size_t kTxBuffer = 32;
constexpr int kTickMs = 2;

// UsbIo's IN indices, in the interface's order.
constexpr int kDataIn = 0;
constexpr int kStatusIn = 1;
constexpr int kParkIn = 2;

using Clock = std::chrono::steady_clock;

// What differs between the two chips the emulator can be.
struct Chip {
    const char* name;
    uint8_t version;
    bool breakRegister;     // reading it works; else it stalls and the driver simulates breaks
    bool limitedPrescaler;  // the base clock is halved whenever the prescaler is not 3
};

constexpr Chip kChips[] = {
    {"ch341", 0x31, true, false},
    {"ch341-simbreak", 0x31, false, true},
};

// The line speed the prescaler and divisor registers give:
// 48 MHz / (2^(12 - 3 * ps - fact) * div), div = 256 - divisor register.
uint32_t RateOf(uint8_t prescaler, uint8_t divisorReg, bool limited) {
    int ps = prescaler & 0x03;
    int fact = (prescaler >> 2) & 0x01;
    if (limited && ps < 3) fact = 0;
    uint32_t div = 0x100u - divisorReg;
    uint32_t clkDiv = 1u << (12 - 3 * ps - fact);
    return (kClock + clkDiv * div / 2) / (clkDiv * div);
}

Frame FrameOf(uint8_t lcr, uint32_t baud) {
    Frame frame;
    frame.baud = baud;
    frame.dataBits = 5 + (lcr & kLcrSizeMask);
    if (!(lcr & kLcrEnablePar))
        frame.parity = 'n';
    else if (lcr & kLcrMarkSpace)
        frame.parity = (lcr & kLcrParEven) ? 's' : 'm';
    else
        frame.parity = (lcr & kLcrParEven) ? 'e' : 'o';
    frame.stopBits = (lcr & kLcrStop2) ? 2 : 1;
    return frame;
}

class Ch341 final : public Family {
public:
    explicit Ch341(const Chip& chip) : m_chip(chip) { Reset(); }

    const char* Name() const override { return m_chip.name; }

    DeviceIds Ids() const override {
        DeviceIds ids;
        ids.idVendor = 0x1a86;
        ids.idProduct = 0x7523;
        ids.bcdDevice = 0x0254;
        ids.bcdUSB = 0x0110;
        ids.product = "USB Serial";
        return ids;
    }

    InterfaceDesc Interface() const override {
        InterfaceDesc iface;
        iface.bInterfaceClass = 0xff;
        iface.bInterfaceSubClass = 0x01;
        iface.bInterfaceProtocol = 0x02;
        // IN 0 bulk data, OUT 0 bulk data, IN 1 the status interrupt.
        iface.endpoints = {
            {true, USB_ENDPOINT_XFER_BULK, kPacket, 0},
            {false, USB_ENDPOINT_XFER_BULK, kPacket, 0},
            {true, USB_ENDPOINT_XFER_INT, 8, 1},
            // Not the chip's: an interrupt-in the driver never reads (it takes the first
            // one), which holds dummy_hcd's FIFO (Enabled).
            {true, USB_ENDPOINT_XFER_INT, 8, 255},
        };
        return iface;
    }

    bool Setup(const usb_ctrlrequest& request, std::span<const uint8_t> out, std::vector<uint8_t>* reply) override {
        (void)out;
        if ((request.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR) return false;
        bool in = (request.bRequestType & USB_DIR_IN) != 0;
        uint16_t value = request.wValue;
        uint16_t index = request.wIndex;
        switch (request.bRequest) {
        case kReqReadVersion:
            if (!in) return false;
            *reply = {m_chip.version, 0x00};
            return true;
        case kReqSerialInit:
            return !in;
        case kReqWriteReg:
            if (in) return false;
            WriteRegisters(static_cast<uint8_t>(value), static_cast<uint8_t>(index), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(index >> 8));
            return true;
        case kReqReadReg:
            if (!in) return false;
            return ReadRegisters(static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), reply);
        case kReqModemCtrl:
            if (in) return false;
            ModemControl(static_cast<uint8_t>(~value));
            return true;
        default:
            return false;
        }
    }

    void Out(int index, std::span<const uint8_t> data) override {
        if (index != 0 || data.empty()) return;
        // The driver's simulated break: one zero byte at its lowest rate holds the line
        // low for nine bit times, 196 ms, which any receiver at the line's own rate takes
        // for a break. Then the line is idle, however long the break is asked to last,
        // until the driver puts the rate back.
        if (m_rate < kBreakRateBelow && data.size() == 1 && data[0] == 0) {
            if (!m_uart->BreakOn()) PutBreak(true);
            m_nulSent = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(9.0 / m_rate));
            return;
        }
        if (m_tx.empty()) m_txNext = Clock::now() + CharTime();
        m_tx.insert(m_tx.end(), data.begin(), data.end());
        if (m_tx.size() > kTxBuffer && !m_outStopped) {
            m_outStopped = true;
            m_usb->ReadOut(0, false);
        }
    }

    // Puts on the line the bytes whose time has come, and takes bulk-out again once the
    // buffer has room.
    int PeriodMs() const override { return kTickMs; }
    void Tick() override {
        auto now = Clock::now();
        if (m_nulSent && now >= *m_nulSent) EndSimulatedBreak();
        std::vector<uint8_t> sent;
        while (!m_tx.empty() && m_txNext <= now) {
            sent.push_back(m_tx.front());
            m_tx.pop_front();
            m_txNext += CharTime();
        }
        if (!sent.empty()) m_uart->HostData(sent);
        if (m_outStopped && m_tx.size() <= kTxBuffer) {
            m_outStopped = false;
            m_usb->ReadOut(0, true);
        }
    }

    // breaks=N: the breaks put on the line since the emulator started.
    std::string ChipState() const override { return "breaks=" + std::to_string(m_breaks); }

    void Disabled() override {
        // Unplugged or reset: the chip starts again from its power-on registers, with
        // nothing left to send.
        Reset();
        m_nulSent.reset();
        m_tx.clear();
        if (m_outStopped) m_usb->ReadOut(0, true);
        m_outStopped = false;
    }

    void Enabled() override {
        // dummy_hcd completes one small IN transfer at once, into a FIFO of its own (one
        // for the whole device), before the host has it; the status would then count as
        // sent while the bytes queued after it reach the host first. The first transfer
        // after the enable takes that FIFO and, on the endpoint the driver never reads,
        // keeps it.
        const uint8_t park = 0;
        m_usb->In(kParkIn, std::span<const uint8_t>(&park, 1));
    }

    void LinesChanged(const Lines& lines) override {
        uint8_t status = StatusBits(lines);
        const uint8_t packet[4] = {0x08, 0x00, static_cast<uint8_t>(0x90 | (~status & 0x0f)), 0xee};
        m_usb->In(kStatusIn, packet);
    }

    void Received(std::span<const uint8_t> bytes, std::optional<LineError> error) override {
        // The chip has no way to tell its driver of a bad byte: it comes as read.
        (void)error;
        // While the driver simulates a break the receiver runs at 46 baud too: what the
        // far end sends meanwhile at its own rate is lost to framing errors nobody reports.
        if (m_rate < kBreakRateBelow) return;
        for (std::size_t at = 0; at < bytes.size(); at += kPacket)
            SendData(bytes.subspan(at, std::min(kPacket, bytes.size() - at)));
    }

    void BreakReceived() override {
        // The receiver reads a break as a zero byte with a framing error; only the byte
        // reaches the driver.
        const uint8_t nul[1] = {0};
        SendData(nul);
    }

private:
    void SendData(std::span<const uint8_t> bytes) { m_usb->InAfter(kDataIn, kStatusIn, bytes); }

    // One character on the line: a start bit, the data bits, parity, the stop bits.
    Clock::duration CharTime() const {
        const Frame& frame = m_uart->CurrentFrame();
        int bits = 1 + frame.dataBits + (frame.parity != 'n' ? 1 : 0) + frame.stopBits;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(bits) / m_rate));
    }

    static uint8_t StatusBits(const Lines& lines) {
        return static_cast<uint8_t>((lines.cts ? kStatCts : 0) | (lines.dsr ? kStatDsr : 0) | (lines.ri ? kStatRi : 0) |
                                    (lines.dcd ? kStatDcd : 0));
    }

    void Reset() {
        m_regs.fill(0);
        m_regs[kRegBreak] = kNotBreak;
        // 9600 baud 8N1, as the chip comes up (the driver writes its own at probe).
        m_regs[kRegPrescaler] = 0x02;
        m_regs[kRegDivisor] = 0xb2;
        m_regs[kRegLcr] = kLcrEnableRx | kLcrEnableTx | 0x03;
        m_rate = RateOf(m_regs[kRegPrescaler], m_regs[kRegDivisor], m_chip.limitedPrescaler);
    }

    bool ReadRegisters(uint8_t first, uint8_t second, std::vector<uint8_t>* reply) {
        if (!m_chip.breakRegister && (first == kRegBreak || second == kRegBreak)) return false;
        // The status register holds the modem lines inverted.
        if (first == kRegStatus || second == kRegStatus)
            m_regs[kRegStatus] = static_cast<uint8_t>(0xf0 | (~StatusBits(m_uart->InputLines()) & 0x0f));
        *reply = {m_regs[first], m_regs[second]};
        return true;
    }

    void EndSimulatedBreak() {
        m_nulSent.reset();
        if (m_uart->BreakOn()) PutBreak(false);
    }

    // Every break the chip puts on the line, by its register or by the driver's zero byte
    // at 46 baud: that byte either is a break or, sent at the line's rate, a data byte.
    void PutBreak(bool on) {
        if (on) ++m_breaks;
        m_uart->HostBreak(on);
    }

    void WriteRegisters(uint8_t first, uint8_t firstValue, uint8_t second, uint8_t secondValue) {
        m_regs[first] = firstValue;
        m_regs[second] = secondValue;
        auto touched = [&](uint8_t reg) { return first == reg || second == reg; };
        if (touched(kRegPrescaler) || touched(kRegDivisor)) {
            bool wasBreakRate = m_rate < kBreakRateBelow;
            m_rate = RateOf(m_regs[kRegPrescaler], m_regs[kRegDivisor], m_chip.limitedPrescaler);
            // A rate put back before the zero byte has gone ends the break there.
            if (wasBreakRate && m_rate >= kBreakRateBelow && m_nulSent) EndSimulatedBreak();
        }
        if (touched(kRegBreak) && m_chip.breakRegister) {
            bool on = (m_regs[kRegBreak] & kNotBreak) == 0;
            if (on != m_uart->BreakOn()) PutBreak(on);
        }
        ApplyFrame();
    }

    void ApplyFrame() {
        // The simulated break's rate is the driver's trick, not a line setting.
        if (m_rate < kBreakRateBelow) return;
        Frame frame = FrameOf(m_regs[kRegLcr], m_rate);
        if (!(frame == m_uart->CurrentFrame())) m_uart->HostFrame(frame);
    }

    void ModemControl(uint8_t mcr) {
        bool dtr = (mcr & kMcrDtr) != 0;
        bool rts = (mcr & kMcrRts) != 0;
        if (dtr != m_uart->Dtr() || rts != m_uart->Rts()) m_uart->HostControl(dtr, rts);
    }

    const Chip& m_chip;
    std::array<uint8_t, 256> m_regs{};
    uint32_t m_rate = 9600;  // what the prescaler and divisor give now
    std::deque<uint8_t> m_tx;  // written by the host, not yet on the line
    Clock::time_point m_txNext;  // when the first of them has been sent
    bool m_outStopped = false;
    std::optional<Clock::time_point> m_nulSent;  // when a simulated break's zero byte has gone
    unsigned long long m_breaks = 0;
};

}  // namespace

std::unique_ptr<Family> MakeCh341() { return std::make_unique<Ch341>(kChips[0]); }
std::unique_ptr<Family> MakeCh341SimBreak() { return std::make_unique<Ch341>(kChips[1]); }

}  // namespace rig
