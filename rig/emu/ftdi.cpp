// The FTDI FT232R, as drivers/usb/serial/ftdi_sio.c drives it.
//
// The driver sends vendor requests on ep0 (reset and purge, modem control, flow
// control, baud rate divisor, data format with the break bit, latency timer, EEPROM and
// modem status reads) and reads bulk-in packets whose first two bytes are the modem
// status and the line status (ftdi_process_packet). The chip sends a status-only packet
// every latency period, a received byte with an error in a packet whose line status marks
// it, and a break as BI on a packet whose last byte is a NUL. Bytes written leave its
// 128-byte transmit buffer at the line's rate, and the line status's THRE and TEMT say how
// full it is (the driver's wait until sent and TIOCSERGETLSR read TEMT).
#include "rig/emu/emu.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

namespace rig {

namespace {

// Vendor requests (ftdi_sio.h).
enum : uint8_t {
    kReset = 0x00,
    kModemCtrl = 0x01,
    kFlowCtrl = 0x02,
    kBaudRate = 0x03,
    kData = 0x04,
    kGetModemStatus = 0x05,
    kSetEventChar = 0x06,
    kSetErrorChar = 0x07,
    kSetLatency = 0x09,
    kGetLatency = 0x0a,
    kSetBitmode = 0x0b,
    kReadPins = 0x0c,
    kReadEeprom = 0x90,
};

// Modem status byte: the low nibble reads 1 on the FT232R; the driver masks it off.
constexpr uint8_t kCts = 0x10, kDsr = 0x20, kRi = 0x40, kRlsd = 0x80, kB0Low = 0x01;
// Line status byte.
constexpr uint8_t kOe = 0x02, kPe = 0x04, kFe = 0x08, kBi = 0x10, kThre = 0x20, kTemt = 0x40;

// Data bytes in one bulk-in packet: a full-speed packet less the two status bytes. Each
// packet is a transfer of its own, short at either speed, so the driver's split by
// wMaxPacketSize finds its status bytes at the head.
constexpr size_t kPacketData = 62;

// The FT232R's baud clock: 3 MHz over a divisor with a fraction in eighths. The driver's
// divfrac table gives the code for each eighth; this is its inverse.
uint32_t DecodeBaud(uint32_t divisor) {
    static const uint8_t kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};  // code -> eighths
    uint32_t whole = divisor & 0x3fff;
    uint32_t code = ((divisor >> 14) & 0x3) | (((divisor >> 16) & 0x1) << 2);
    if (whole == 0 && code == 0) return 3000000;
    if (whole == 1 && code == 0) return 2000000;  // the driver's 1.5, sent as 1
    uint32_t eighths = whole * 8 + kEighths[code];
    if (eighths == 0) return 3000000;
    return (24000000 + eighths / 2) / eighths;
}

class Ftdi : public Family {
public:
    const char* Name() const override { return "ftdi"; }

    DeviceIds Ids() const override {
        DeviceIds ids;
        ids.idVendor = 0x0403;
        ids.idProduct = 0x6001;
        ids.bcdDevice = 0x0600;  // FT232R (ftdi_determine_type)
        ids.product = "FT232R USB UART";
        return ids;
    }

    InterfaceDesc Interface() const override {
        InterfaceDesc iface;
        iface.endpoints = {{true, USB_ENDPOINT_XFER_BULK, 64, 0}, {false, USB_ENDPOINT_XFER_BULK, 64, 0}};
        return iface;
    }

    bool Setup(const usb_ctrlrequest& request, std::span<const uint8_t> out, std::vector<uint8_t>* reply) override {
        if ((request.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR) return false;
        uint16_t value = request.wValue;
        uint16_t index = request.wIndex;
        switch (request.bRequest) {
        case kReset:
            if (value == 0) m_uart->HostPurge(true, true);
            else m_uart->HostPurge(value == 1, value == 2);
            if (value != 1) m_tx.clear();  // a reset or a purge of the transmit buffer
            TakeOrStop();
            return true;
        case kModemCtrl: {
            // The high byte says which of DTR (bit 0) and RTS (bit 1) the low byte sets.
            bool dtr = m_uart->Dtr(), rts = m_uart->Rts();
            if (value & 0x0100) dtr = value & 0x01;
            if (value & 0x0200) rts = value & 0x02;
            m_uart->HostControl(dtr, rts);
            return true;
        }
        case kFlowCtrl: {
            Frame frame = m_uart->CurrentFrame();
            uint8_t flags = index >> 8;
            frame.rtscts = flags & 0x01;
            frame.dtrdsr = flags & 0x02;
            frame.xonxoff = flags & 0x04;
            m_uart->HostFrame(frame);
            return true;
        }
        case kBaudRate: {
            Frame frame = m_uart->CurrentFrame();
            frame.baud = DecodeBaud(value | (static_cast<uint32_t>(index & 0xff) << 16));
            m_uart->HostFrame(frame);
            return true;
        }
        case kData:
            return SetData(value);
        case kGetModemStatus:
            reply->assign({ModemStatus(), LineStatus(0)});
            return true;
        case kSetLatency:
            m_latency = value & 0xff;
            if (m_latency == 0) m_latency = 1;
            return true;
        case kGetLatency:
            reply->assign({m_latency});
            return true;
        case kReadEeprom: {
            // wIndex is the word address; the words past the image read as a blank part.
            uint16_t word = index < kEepromWords ? m_eeprom[index] : 0xffff;
            reply->assign({static_cast<uint8_t>(word & 0xff), static_cast<uint8_t>(word >> 8)});
            return true;
        }
        case kReadPins:
            reply->assign({0});
            return true;
        case kSetEventChar:
        case kSetErrorChar:
        case kSetBitmode:
            return true;
        default:
            std::fprintf(stderr, "rig_chipemu ftdi: request 0x%02x value 0x%04x index 0x%04x stalled\n",
                         request.bRequest, value, index);
            return false;
        }
    }

    // Bytes from the host go to the transmit buffer and leave it at the line's rate; the
    // chip takes no more bulk-out while the buffer is full or output is held.
    void Out(int index, std::span<const uint8_t> data) override {
        if (m_tx.empty()) m_lastSent = std::chrono::steady_clock::now();
        m_tx.insert(m_tx.end(), data.begin(), data.end());
        TakeOrStop();
    }
    void HoldChanged(bool) override {
        m_lastSent = std::chrono::steady_clock::now();  // nothing left while it held
        TakeOrStop();
    }

    int PeriodMs() const override { return m_latency; }
    std::string ChipState() const override {
        return "latency=" + std::to_string(m_latency) + " txq=" + std::to_string(m_tx.size());
    }
    // The line is served every latency period. While the host is not reading (the port is
    // closed) the chip keeps its one status packet; it does not pile up one a period.
    void Tick() override {
        Transmit();
        if (m_usb->InQueued(0) == 0) SendStatus(0);
    }
    void Enabled() override {
        m_tx.clear();
        TakeOrStop();
    }

    void LinesChanged(const Lines&) override { SendStatus(0); }

    void Received(std::span<const uint8_t> bytes, std::optional<LineError> error) override {
        if (bytes.empty()) return;
        size_t at = 0;
        if (error) {
            // The line status marks the packet; the driver flags every byte in it, so the
            // marked byte goes alone.
            uint8_t mark = *error == LineError::kFraming ? kFe : *error == LineError::kParity ? kPe : kOe;
            SendPacket(mark, bytes.subspan(0, 1));
            at = 1;
        }
        while (at < bytes.size()) {
            size_t n = std::min(kPacketData, bytes.size() - at);
            SendPacket(0, bytes.subspan(at, n));
            at += n;
        }
    }

    void BreakReceived() override {
        // ftdi_process_packet counts a break only on a packet with BI whose last byte is a
        // NUL, and passes that NUL up flagged TTY_BREAK.
        const uint8_t nul = 0;
        SendPacket(kBi, std::span<const uint8_t>(&nul, 1));
    }

private:
    // Sends what the line's rate allows since the last bytes left: a character is a start
    // bit, its data bits, its parity bit and its stop bits.
    void Transmit() {
        auto now = std::chrono::steady_clock::now();
        if (m_tx.empty() || m_uart->Holding()) {
            m_lastSent = now;
            return;
        }
        const Frame& f = m_uart->CurrentFrame();
        double bits = 1 + f.dataBits + (f.parity == 'n' ? 0 : 1) + f.stopBits;
        double seconds = std::chrono::duration<double>(now - m_lastSent).count();
        size_t n = std::min(m_tx.size(), static_cast<size_t>(seconds * f.baud / bits));
        if (n == 0) return;
        m_lastSent += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(n * bits / f.baud));
        std::vector<uint8_t> sent(m_tx.begin(), m_tx.begin() + static_cast<std::ptrdiff_t>(n));
        m_tx.erase(m_tx.begin(), m_tx.begin() + static_cast<std::ptrdiff_t>(n));
        m_uart->HostData(sent);
        TakeOrStop();
    }
    void TakeOrStop() {
        bool take = !m_uart->Holding() && m_tx.size() < kTxBuffer;
        if (take == m_taking) return;
        m_taking = take;
        m_usb->ReadOut(0, take);
    }
    bool SetData(uint16_t value) {
        Frame frame = m_uart->CurrentFrame();
        int bits = value & 0xff;
        int parity = (value >> 8) & 0x7;
        int stop = (value >> 11) & 0x3;
        static const char kParity[] = {'n', 'o', 'e', 'm', 's'};
        if (parity > 4 || stop > 2) return false;
        // The FT232R knows 7 and 8 bits; the driver sends 0 for CS5 (a smartcard reader's
        // mode switch), on which the chip falls back to 8.
        frame.dataBits = bits == 7 ? 7 : 8;
        frame.parity = kParity[parity];
        frame.stopBits = stop == 0 ? 1 : 2;  // 1.5 is reported as 2
        m_uart->HostFrame(frame);
        m_uart->HostBreak(value & 0x4000);
        return true;
    }

    uint8_t ModemStatus() const {
        Lines l = m_uart->InputLines();
        return kB0Low | (l.cts ? kCts : 0) | (l.dsr ? kDsr : 0) | (l.ri ? kRi : 0) | (l.dcd ? kRlsd : 0);
    }
    // THRE while the transmit buffer has room, TEMT once its last byte has left.
    uint8_t LineStatus(uint8_t marks) const {
        return marks | (m_tx.size() < kTxBuffer ? kThre : 0) | (m_tx.empty() ? kTemt : 0);
    }

    void SendStatus(uint8_t marks) {
        uint8_t packet[2] = {ModemStatus(), LineStatus(marks)};
        m_usb->In(0, packet);
    }
    void SendPacket(uint8_t marks, std::span<const uint8_t> data) {
        std::vector<uint8_t> packet{ModemStatus(), LineStatus(marks)};
        packet.insert(packet.end(), data.begin(), data.end());
        m_usb->In(0, packet);
    }

    // The EEPROM's first words: the ids, and at word 0x0a the CBUS mux of the factory
    // setting (CBUS0 TXLED, CBUS1 RXLED, CBUS2 TXDEN, CBUS3 PWREN): no pin is a GPIO, so
    // the driver's gpiochip offers none (ftdi_gpio_init_ft232r).
    static constexpr uint16_t kEepromWords = 0x40;
    uint16_t m_eeprom[kEepromWords] = {0x4000, 0x0403, 0x6001, 0x0600, 0xa02d, 0x0000, 0x0000, 0x0000,
                                       0x0000, 0x0000, 0x1023, 0x0005};
    uint8_t m_latency = 16;  // ms; the driver reads it at probe and writes it back
    // The FT232R's transmit buffer (128 bytes; one bulk-out read may overfill it).
    static constexpr size_t kTxBuffer = 128;
    std::deque<uint8_t> m_tx;
    std::chrono::steady_clock::time_point m_lastSent;
    bool m_taking = true;  // reading bulk-out
};

}  // namespace

std::unique_ptr<Family> MakeFtdi() { return std::make_unique<Ftdi>(); }

}  // namespace rig
