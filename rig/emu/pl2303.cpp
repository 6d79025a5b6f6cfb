// A PL2303TA as drivers/usb/serial/pl2303.c meets it.
//
// The chip has one vendor interface with an interrupt-in endpoint (the UART state, ten
// bytes a change), a bulk-out and a bulk-in endpoint, laid out as the real part's (0x81,
// 0x02, 0x83), and one more interrupt-in (0x84) of the emulator's own (Enabled says
// why). The driver tells the type from the device descriptor: bcdUSB 0x0200 and
// bcdDevice 0x0300 is a TA when the chip answers the status read at 0x8080, and a
// G-series part (other requests altogether) when it stalls it; so it is answered.
//
// What the driver sends, and what the chip makes of it:
//   - vendor writes (0x40, 0x01, wValue register, wIndex value) and reads (0xc0, 0x01,
//     wValue register | 0x80, one byte): the start-up's magic sequence, the two pipe
//     resets at every open (8: upstream, the received bytes; 9: downstream), and the
//     flow control in register 0's top nibble, read, masked and written back (0x60
//     RTS/CTS, 0xc0 XON/XOFF done by the chip, 0x40 the old parts' RTS/CTS);
//   - SET_LINE_REQUEST (0x21, 0x20) with seven bytes: the rate (a 32-bit rate from the
//     chip's table, or, with bit 31 set, the TA's divisor: 384 MHz / mantissa >>
//     exponent), stop bits (0 one, 1 one and a half, 2 two), parity (none, odd, even,
//     mark, space) and data bits; GET_LINE_REQUEST (0xa1, 0x21) reads them back, and the
//     driver writes back to termios the rate its encoding makes;
//   - SET_CONTROL_REQUEST (0x21, 0x22): DTR in bit 0 and RTS in bit 1 of wValue;
//     BREAK_REQUEST (0x21, 0x23): wValue 0xffff on, 0 off.
//
// What the chip reports: the UART state byte at index 8 of an interrupt packet, the four
// input lines as levels (DCD 0x01, DSR 0x02, RING 0x08, CTS 0x80) and the transient bits
// (BREAK 0x04, FRAMING 0x10, PARITY 0x20, OVERRUN 0x40). The driver counts each line's
// change in its icount and wakes TIOCMIWAIT; it applies the transient bits to every byte
// of the next bulk-in transfer (break before parity before framing; overrun as one extra
// flag of its own) and clears them when any bulk-in transfer completes, and the next
// interrupt packet replaces them. So a line error or a break is three steps in order:
// once the bytes before it have gone, the state with its bit; once the driver has that,
// the marked byte (a break's NUL) alone in a transfer; and only once that transfer has
// gone, any later state (which would clear the bit before the byte came). UsbIo::InAfter
// keeps that order across the two endpoints, and every received byte after the state
// packets queued before it.
//
// Every call comes with the emulator's lock held (emu.h).
#include "rig/emu/emu.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rig {

namespace {

// The IN endpoints by UsbIo index, in the interface's order.
constexpr int kStateIn = 0;
constexpr int kDataIn = 1;
constexpr int kParkIn = 2;

constexpr uint8_t kVendorOut = USB_TYPE_VENDOR | USB_RECIP_DEVICE | USB_DIR_OUT;  // 0x40
constexpr uint8_t kVendorIn = USB_TYPE_VENDOR | USB_RECIP_DEVICE | USB_DIR_IN;    // 0xc0
constexpr uint8_t kClassOut = USB_TYPE_CLASS | USB_RECIP_INTERFACE | USB_DIR_OUT;  // 0x21
constexpr uint8_t kClassIn = USB_TYPE_CLASS | USB_RECIP_INTERFACE | USB_DIR_IN;    // 0xa1

enum Request : uint8_t {
    kVendorRequest = 0x01,
    kSetLine = 0x20,
    kGetLine = 0x21,
    kSetControl = 0x22,
    kBreakRequest = 0x23,
};

constexpr uint16_t kBreakOn = 0xffff;
constexpr uint8_t kControlDtr = 0x01;
constexpr uint8_t kControlRts = 0x02;

// The UART state byte.
constexpr uint8_t kDcd = 0x01;
constexpr uint8_t kDsr = 0x02;
constexpr uint8_t kBreakBit = 0x04;
constexpr uint8_t kRing = 0x08;
constexpr uint8_t kFramingBit = 0x10;
constexpr uint8_t kParityBit = 0x20;
constexpr uint8_t kOverrunBit = 0x40;
constexpr uint8_t kCts = 0x80;

// Register 0's flow control nibble.
constexpr uint8_t kFlowMask = 0xf0;
constexpr uint8_t kFlowRtsCts = 0x60;
constexpr uint8_t kFlowRtsCtsOld = 0x40;
constexpr uint8_t kFlowXonXoff = 0xc0;

// The rates the chip takes as a plain number; any other plain number runs at 9600.
constexpr uint32_t kTableRates[] = {75,     150,    300,    600,    1200,   1800,    2400,    3600,    4800,
                                    7200,   9600,   14400,  19200,  28800,  38400,   57600,   115200,  230400,
                                    460800, 614400, 921600, 1228800, 2457600, 3000000, 6000000};

constexpr char kParities[] = {'n', 'o', 'e', 'm', 's'};

uint32_t RateOf(const uint8_t line[7]) {
    if (line[3] & 0x80) {
        // The TA's divisor: an 11-bit mantissa and a 4-bit exponent of two.
        uint32_t mantissa = line[0] | (static_cast<uint32_t>(line[1] & 0x07) << 8);
        uint32_t exponent = ((line[1] >> 4) & 0x0e) | (line[2] & 0x01);
        if (mantissa == 0) return 0;
        return (384000000u / mantissa) >> exponent;
    }
    uint32_t rate = line[0] | (line[1] << 8) | (line[2] << 16) | (static_cast<uint32_t>(line[3]) << 24);
    return std::find(std::begin(kTableRates), std::end(kTableRates), rate) != std::end(kTableRates) ? rate : 9600;
}

class Pl2303 final : public Family {
public:
    const char* Name() const override { return "pl2303"; }

    DeviceIds Ids() const override {
        DeviceIds ids;
        ids.idVendor = 0x067b;
        ids.idProduct = 0x2303;
        ids.bcdDevice = 0x0300;
        ids.bcdUSB = 0x0200;
        ids.product = "USB-Serial Controller";
        return ids;
    }

    InterfaceDesc Interface() const override {
        InterfaceDesc iface;
        iface.bInterfaceClass = 0xff;
        iface.bInterfaceSubClass = 0x00;
        iface.bInterfaceProtocol = 0x00;
        iface.endpoints = {
            {true, USB_ENDPOINT_XFER_INT, 10, 1},
            {false, USB_ENDPOINT_XFER_BULK, 64, 0},
            {true, USB_ENDPOINT_XFER_BULK, 64, 0},
            // Not the chip's: an interrupt-in the driver never reads (it takes the first
            // one), which holds dummy_hcd's FIFO (below).
            {true, USB_ENDPOINT_XFER_INT, 8, 255},
        };
        return iface;
    }

    bool Setup(const usb_ctrlrequest& request, std::span<const uint8_t> out, std::vector<uint8_t>* reply) override {
        uint16_t value = request.wValue;
        uint16_t index = request.wIndex;
        if (request.bRequest == kVendorRequest && request.bRequestType == kVendorOut)
            return WriteRegister(value, index);
        if (request.bRequest == kVendorRequest && request.bRequestType == kVendorIn) {
            reply->assign(1, ReadRegister(value));
            return true;
        }
        if (request.bRequestType == kClassOut && request.bRequest == kSetLine) return SetLine(out);
        if (request.bRequestType == kClassIn && request.bRequest == kGetLine) {
            reply->assign(m_line.begin(), m_line.end());
            return true;
        }
        if (request.bRequestType == kClassOut && request.bRequest == kSetControl) {
            m_uart->HostControl((value & kControlDtr) != 0, (value & kControlRts) != 0);
            return true;
        }
        if (request.bRequestType == kClassOut && request.bRequest == kBreakRequest) {
            m_uart->HostBreak(value == kBreakOn);
            return true;
        }
        // The G series' requests (0x80, 0x81) and anything else: a TA stalls them.
        return false;
    }

    void Out(int, std::span<const uint8_t> data) override { m_uart->HostData(data); }

    void Enabled() override {
        // dummy_hcd completes one small IN transfer at once, into a FIFO of its own (one
        // for the whole device), before the host has read it; a family that orders its
        // endpoints by completions would then order nothing. The first transfer after
        // the configuration is enabled takes that FIFO and, on an endpoint the driver
        // never reads, keeps it, so every later one completes only once the host has it.
        const uint8_t park = 0;
        m_usb->In(kParkIn, std::span<const uint8_t>(&park, 1));
        // The state as it is now, for the driver to read once it opens the port (it keeps
        // the last state it was sent, and starts from all lines off); after the parked
        // transfer, and every later transfer after it in turn.
        const uint8_t packet[10] = {0xa1, 0x20, 0, 0, 0, 0, 2, 0, LineBits(), 0};
        m_usb->InAfter(kStateIn, kParkIn, packet);
        m_marksPending = false;
    }

    void LinesChanged(const Lines&) override { SendState(0); }

    void Received(std::span<const uint8_t> bytes, std::optional<LineError> error) override {
        if (bytes.empty()) return;
        if (!error) {
            SendData(bytes);
            return;
        }
        uint8_t bit = *error == LineError::kFraming  ? kFramingBit
                      : *error == LineError::kParity ? kParityBit
                                                     : kOverrunBit;
        SendMarked(bit, bytes.first(1));
        if (bytes.size() > 1) SendData(bytes.subspan(1));
    }

    void BreakReceived() override {
        const uint8_t nul = 0;
        SendMarked(kBreakBit, std::span<const uint8_t>(&nul, 1));
    }

private:
    bool WriteRegister(uint16_t reg, uint16_t value) {
        if (reg < m_registers.size()) m_registers[reg] = static_cast<uint8_t>(value);
        switch (reg) {
        case 0: ApplyFlow(); break;
        case 8: m_uart->HostPurge(true, false); break;
        case 9: m_uart->HostPurge(false, true); break;
        default: break;
        }
        return true;
    }

    uint8_t ReadRegister(uint16_t value) const {
        // Register r reads at r | 0x80; the start-up's other reads (0x8484, 0x8383) and the
        // type probe's 0x8080 only need an answer.
        if (value >= 0x80 && value < 0x100) return m_registers[value & 0x7f];
        return 0;
    }

    void ApplyFlow() {
        Frame frame = m_uart->CurrentFrame();
        uint8_t flow = m_registers[0] & kFlowMask;
        frame.rtscts = flow == kFlowRtsCts || flow == kFlowRtsCtsOld;
        frame.xonxoff = flow == kFlowXonXoff;
        frame.dtrdsr = false;
        m_uart->HostFrame(frame);
    }

    bool SetLine(std::span<const uint8_t> out) {
        if (out.size() != m_line.size()) return false;
        std::copy(out.begin(), out.end(), m_line.begin());
        Frame frame = m_uart->CurrentFrame();
        frame.baud = RateOf(m_line.data());
        frame.stopBits = m_line[4] == 0 ? 1 : 2;
        frame.parity = m_line[5] < sizeof kParities ? kParities[m_line[5]] : 'n';
        frame.dataBits = m_line[6];
        m_uart->HostFrame(frame);
        return true;
    }

    uint8_t LineBits() const {
        Lines lines = m_uart->InputLines();
        return (lines.dcd ? kDcd : 0) | (lines.dsr ? kDsr : 0) | (lines.ri ? kRing : 0) | (lines.cts ? kCts : 0);
    }

    // One interrupt packet, laid out as the chip's (a SERIAL_STATE notification); the
    // driver reads the state at index 8. A packet with an error or break bit waits until
    // the bytes before it have gone (it would mark them instead), and so does the packet
    // after marked bytes (it would clear the bit before they came).
    void SendState(uint8_t transient) {
        const uint8_t packet[10] = {0xa1, 0x20, 0, 0, 0, 0, 2, 0, static_cast<uint8_t>(LineBits() | transient), 0};
        if (m_marksPending || transient != 0) m_usb->InAfter(kStateIn, kDataIn, packet);
        else m_usb->In(kStateIn, packet);
        m_marksPending = false;
    }

    void SendMarked(uint8_t bit, std::span<const uint8_t> bytes) {
        SendState(bit);
        m_usb->InAfter(kDataIn, kStateIn, bytes);
        m_marksPending = true;
    }

    // Bytes follow the state packets queued before them, as the chip saw the line change
    // before the byte: a far end that moves a line and then sends knows the driver has
    // the change once it has the byte.
    void SendData(std::span<const uint8_t> bytes) { m_usb->InAfter(kDataIn, kStateIn, bytes); }

    // 9600 8N1 as the chip starts.
    std::array<uint8_t, 7> m_line{0x80, 0x25, 0, 0, 0, 0, 8};
    std::array<uint8_t, 0x80> m_registers{};
    bool m_marksPending = false;
};

}  // namespace

std::unique_ptr<Family> MakePl2303() { return std::make_unique<Pl2303>(); }

}  // namespace rig
