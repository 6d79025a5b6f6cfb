// A CP2102N (QFN28, firmware 1.0.8) as drivers/usb/serial/cp210x.c meets it.
//
// The chip has one vendor-class interface with a bulk-in and a bulk-out endpoint and no
// interrupt endpoint: everything the host learns about the lines it asks for with a
// control request (GET_MDMSTS, GET_COMM_STATUS). The driver's part-number probe reads
// CP2102N, so it programs the real rate the chip's 48 MHz divisor makes (115200 becomes
// 115384), keeps hardware flow control (the firmware is newer than 1.0.4, whose erratum
// makes the driver drop CRTSCTS), and, while the host asks for INPCK, turns on event
// insertion: received bytes equal to the escape character come doubled as "esc 0x00",
// a byte with a line error as "esc 0x01 LSR byte", a line-status change without data as
// "esc 0x02 LSR", a modem-status change as "esc 0x03 MSR". A break is received as a NUL
// with the break bit in its LSR, as a 16550 receives it. Without event insertion the
// chip passes bytes as they come, bad ones included, and a break not at all (its error
// and break characters are off, and the driver never turns them on).
//
// "cp210x-early" is an earlier CP2102N: firmware 1.0.4, whose erratum (CP2102N_E104)
// makes the driver turn hardware and software flow control off and say so in the termios
// it writes back, and which reports a break as a line-status change without a byte
// ("esc 0x02 LSR"): the driver then counts the break and puts nothing in the data.
//
// Every call comes with the emulator's lock held (emu.h).
#include "rig/emu/emu.h"

#include <algorithm>
#include <cstring>

namespace rig {

namespace {

// Requests, to the interface (0x41 out, 0xc1 in), as the driver numbers them.
enum Request : uint8_t {
    kIfcEnable = 0x00,
    kSetBaudDiv = 0x01,
    kGetBaudDiv = 0x02,
    kSetLineCtl = 0x03,
    kGetLineCtl = 0x04,
    kSetBreak = 0x05,
    kSetMhs = 0x07,
    kGetMdmSts = 0x08,
    kGetCommStatus = 0x10,
    kPurge = 0x12,
    kSetFlow = 0x13,
    kGetFlow = 0x14,
    kEmbedEvents = 0x15,
    kSetChars = 0x19,
    kGetBaudRate = 0x1d,
    kSetBaudRate = 0x1e,
    kVendor = 0xff,
};

// CP210X_VENDOR_SPECIFIC's wValue, to the device (0xc0 in, 0x40 out).
constexpr uint16_t kReadConfig = 0x000e;  // the CP2102N's configuration array
constexpr uint16_t kFirmwareVersion = 0x0010;
constexpr uint16_t kReadLatch = 0x00c2;
constexpr uint16_t kPartNumber = 0x370b;
constexpr uint16_t kWriteLatch = 0x37e1;

constexpr uint8_t kPartCp2102nQfn28 = 0x20;
constexpr uint32_t kBaudGenerator = 0x384000;  // SET_BAUDDIV's clock

// The configuration array: its size and the fields the driver's GPIO set-up reads.
constexpr std::size_t kConfigSize = 0x02a6;
constexpr std::size_t kConfigVersionAt = 2;
constexpr std::size_t kGpioModeAt = 581;
constexpr std::size_t kGpioResetLatchAt = 587;
constexpr std::size_t kGpioControlAt = 600;

// SET_MHS and GET_MDMSTS.
constexpr uint16_t kMhsDtr = 0x0001;
constexpr uint16_t kMhsRts = 0x0002;
constexpr uint8_t kStsCts = 0x10;
constexpr uint8_t kStsDsr = 0x20;
constexpr uint8_t kStsRing = 0x40;
constexpr uint8_t kStsDcd = 0x80;
constexpr uint16_t kMhsWriteDtr = 0x0100;
constexpr uint16_t kMhsWriteRts = 0x0200;

// SET_FLOW's two words.
constexpr uint32_t kDtrMask = 0x03;
constexpr uint32_t kDtrActive = 0x01;
constexpr uint32_t kDtrFlow = 0x02;
constexpr uint32_t kCtsHandshake = 0x08;
constexpr uint32_t kDsrHandshake = 0x10;
constexpr uint32_t kAutoTransmit = 0x01;  // obeys XON/XOFF from the far end
constexpr uint32_t kRtsMask = 0xc0;
constexpr uint32_t kRtsActive = 0x40;
constexpr uint32_t kRtsFlow = 0x80;

// The event bytes and the LSR and MSR bits they carry.
constexpr uint8_t kEventEscaped = 0x00;
constexpr uint8_t kEventLsrData = 0x01;
constexpr uint8_t kEventLsr = 0x02;
constexpr uint8_t kEventMsr = 0x03;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrParity = 0x04;
constexpr uint8_t kLsrFraming = 0x08;
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRi = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;

// GET_COMM_STATUS's ulErrors and ulHoldReasons.
constexpr uint32_t kErrBreak = 0x01;
constexpr uint32_t kErrFraming = 0x02;
constexpr uint32_t kErrOverrun = 0x04;
constexpr uint32_t kErrParity = 0x10;
constexpr uint32_t kHoldCts = 0x01;
constexpr uint32_t kHoldXon = 0x08;

// A full-speed chip sends at most one packet of 64 bytes at a time.
constexpr std::size_t kPacket = 64;

uint32_t Le32(std::span<const uint8_t> data, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | data[at + static_cast<std::size_t>(i)];
    return v;
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct FlowControl {
    uint32_t handshake = kDtrActive;
    uint32_t replace = kRtsActive;
    uint32_t xonLimit = 0;
    uint32_t xoffLimit = 0;
};

// What tells the two parts apart.
struct Part {
    const char* name;
    uint8_t firmware[3];
    bool breakWithoutByte;  // a break as "esc 0x02 LSR" rather than a NUL with its LSR
};

constexpr Part kCp2102n{"cp210x", {1, 0, 8}, false};
constexpr Part kCp2102nEarly{"cp210x-early", {1, 0, 4}, true};

class Cp210x final : public Family {
public:
    explicit Cp210x(const Part& part) : m_part(part) {}

    const char* Name() const override { return m_part.name; }

    DeviceIds Ids() const override {
        DeviceIds ids;
        ids.idVendor = 0x10c4;
        ids.idProduct = 0xea60;
        ids.bcdDevice = 0x0100;
        ids.bcdUSB = 0x0200;
        ids.product = "CP2102N USB to UART Bridge Controller";
        return ids;
    }

    InterfaceDesc Interface() const override {
        InterfaceDesc iface;
        iface.bInterfaceClass = 0xff;
        iface.bInterfaceSubClass = 0x00;
        iface.bInterfaceProtocol = 0x00;
        iface.endpoints = {EndpointDesc{true, USB_ENDPOINT_XFER_BULK, 64, 0},
                          EndpointDesc{false, USB_ENDPOINT_XFER_BULK, 64, 0}};
        return iface;
    }

    bool Setup(const usb_ctrlrequest& request, std::span<const uint8_t> out, std::vector<uint8_t>* reply) override {
        uint16_t value = request.wValue;
        if (request.bRequest == kVendor) return Vendor(request.bRequestType, value, out, reply);
        bool in = (request.bRequestType & USB_DIR_IN) != 0;
        return in ? Read(request.bRequest, reply) : Write(request.bRequest, value, out);
    }

    void Out(int index, std::span<const uint8_t> data) override {
        if (index != 0 || data.empty()) return;
        // A transfer that was already being read when the chip began to hold waits in
        // its transmit queue, where GET_COMM_STATUS counts it.
        if (m_uart->Holding() || !m_queued.empty()) {
            m_queued.insert(m_queued.end(), data.begin(), data.end());
            return;
        }
        m_uart->HostData(data);
    }

    void HoldChanged(bool holding) override {
        if (!holding && !m_queued.empty()) {
            std::vector<uint8_t> bytes;
            bytes.swap(m_queued);
            m_uart->HostData(bytes);
        }
        Family::HoldChanged(holding);
    }

    void Enabled() override { Reset(); }
    void Disabled() override { Reset(); }

    // The far end.
    void LinesChanged(const Lines& lines) override {
        uint8_t msr = MsrBits(lines);
        if (lines.cts != m_lastLines.cts) msr |= kMsrDeltaCts;
        if (lines.dsr != m_lastLines.dsr) msr |= kMsrDeltaDsr;
        if (m_lastLines.ri && !lines.ri) msr |= kMsrTrailingRi;
        if (lines.dcd != m_lastLines.dcd) msr |= kMsrDeltaDcd;
        m_lastLines = lines;
        if (!m_uartOn || m_escape == 0) return;
        Send({m_escape, kEventMsr, msr});
    }

    void Received(std::span<const uint8_t> bytes, std::optional<LineError> error) override {
        if (!m_uartOn || bytes.empty()) return;
        std::vector<uint8_t> packet;
        std::size_t from = 0;
        if (error) {
            uint8_t lsr = *error == LineError::kFraming ? kLsrFraming
                          : *error == LineError::kParity ? kLsrParity
                                                         : kLsrOverrun;
            m_errors |= lsr == kLsrFraming ? kErrFraming : lsr == kLsrParity ? kErrParity : kErrOverrun;
            if (m_escape != 0) {
                // The byte after the LSR is taken as it is, never escaped.
                packet = {m_escape, kEventLsrData, lsr, bytes[0]};
                from = 1;
            }
        }
        for (std::size_t i = from; i < bytes.size(); ++i) {
            packet.push_back(bytes[i]);
            if (m_escape != 0 && bytes[i] == m_escape) packet.push_back(kEventEscaped);
        }
        Send(packet);
    }

    void BreakReceived() override {
        if (!m_uartOn) return;
        m_errors |= kErrBreak;
        if (m_escape == 0) return;
        if (m_part.breakWithoutByte) Send({m_escape, kEventLsr, kLsrBreak});
        else Send({m_escape, kEventLsrData, kLsrBreak, 0x00});
    }

private:
    void Reset() {
        m_uartOn = false;
        m_escape = 0;
        m_flow = FlowControl{};
        m_lineCtl = 0x0800;
        m_errors = 0;
        m_queued.clear();
        m_lastLines = m_uart->InputLines();
    }

    static uint8_t MsrBits(const Lines& lines) {
        return static_cast<uint8_t>((lines.cts ? kStsCts : 0) | (lines.dsr ? kStsDsr : 0) |
                                    (lines.ri ? kStsRing : 0) | (lines.dcd ? kStsDcd : 0));
    }

    void Send(std::vector<uint8_t> bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += kPacket) {
            std::size_t n = std::min(kPacket, bytes.size() - at);
            m_usb->In(0, std::span<const uint8_t>(bytes.data() + at, n));
        }
    }

    bool Write(uint8_t request, uint16_t value, std::span<const uint8_t> out) {
        switch (request) {
        case kIfcEnable:
            m_uartOn = (value & 1) != 0;
            // Disabling the interface ends event insertion too, as the driver expects.
            if (!m_uartOn) m_escape = 0;
            return true;
        case kSetBaudDiv:
            if (value == 0) return false;
            SetRate(kBaudGenerator / value);
            return true;
        case kSetLineCtl: return SetLineControl(value);
        case kSetBreak:
            m_uart->HostBreak(value != 0);
            return true;
        case kSetMhs: {
            bool dtr = (value & kMhsWriteDtr) ? (value & kMhsDtr) != 0 : m_uart->Dtr();
            bool rts = (value & kMhsWriteRts) ? (value & kMhsRts) != 0 : m_uart->Rts();
            m_uart->HostControl(dtr, rts);
            return true;
        }
        case kPurge:
            // Bits 0 and 2 clear the transmit queue, 1 and 3 the receive queue.
            if (value & 0x05) m_queued.clear();
            m_uart->HostPurge((value & 0x0a) != 0, (value & 0x05) != 0);
            return true;
        case kSetFlow: return out.size() == 16 && SetFlow(out);
        case kEmbedEvents:
            m_escape = static_cast<uint8_t>(value & 0xff);
            return true;
        case kSetChars: return out.size() == 6;
        case kSetBaudRate:
            if (out.size() != 4 || Le32(out, 0) == 0) return false;
            SetRate(Le32(out, 0));
            return true;
        default: return false;
        }
    }

    bool Read(uint8_t request, std::vector<uint8_t>* reply) {
        switch (request) {
        case kGetBaudDiv: {
            uint32_t div = kBaudGenerator / std::max<uint32_t>(m_uart->CurrentFrame().baud, 1);
            *reply = {static_cast<uint8_t>(div), static_cast<uint8_t>(div >> 8)};
            return true;
        }
        case kGetLineCtl: *reply = {static_cast<uint8_t>(m_lineCtl), static_cast<uint8_t>(m_lineCtl >> 8)}; return true;
        case kGetMdmSts:
            // The one status read the driver has for TIOCMGET (an ordered stall is the
            // transport's: it stalls whichever request comes next).
            *reply = {static_cast<uint8_t>(MsrBits(m_uart->InputLines()) | (m_uart->Dtr() ? kMhsDtr : 0) |
                                           (m_uart->Rts() ? kMhsRts : 0))};
            return true;
        case kGetCommStatus: CommStatus(reply); return true;
        case kGetFlow:
            reply->clear();
            PutLe32(reply, FlowNow().handshake);
            PutLe32(reply, FlowNow().replace);
            PutLe32(reply, m_flow.xonLimit);
            PutLe32(reply, m_flow.xoffLimit);
            return true;
        case kGetBaudRate: reply->clear(); PutLe32(reply, m_uart->CurrentFrame().baud); return true;
        default: return false;
        }
    }

    bool Vendor(uint8_t type, uint16_t value, std::span<const uint8_t> out, std::vector<uint8_t>* reply) {
        bool in = (type & USB_DIR_IN) != 0;
        if (in && value == kPartNumber) *reply = {kPartCp2102nQfn28};
        else if (in && value == kFirmwareVersion) *reply = {m_part.firmware[0], m_part.firmware[1], m_part.firmware[2]};
        else if (in && value == kReadConfig) *reply = Config();
        else if (in && value == kReadLatch) *reply = {m_latch};
        else if (!in && value == kWriteLatch && out.size() == 2)
            m_latch = static_cast<uint8_t>((m_latch & ~out[0]) | (out[1] & out[0]));
        else return false;
        return true;
    }

    static std::vector<uint8_t> Config() {
        // Configuration format 1, every GPIO an open-drain pin in its GPIO function, high
        // after reset: the driver registers seven inputs and leaves the UART alone.
        std::vector<uint8_t> config(kConfigSize, 0);
        config[kConfigVersionAt] = 0x01;
        config[kGpioModeAt] = 0x00;
        config[kGpioResetLatchAt] = 0xff;
        config[kGpioControlAt] = 0x00;
        return config;
    }

    void CommStatus(std::vector<uint8_t>* reply) {
        uint32_t hold = 0;
        if (m_uart->Holding()) hold = m_uart->CurrentFrame().rtscts ? kHoldCts : kHoldXon;
        reply->clear();
        PutLe32(reply, m_errors);
        PutLe32(reply, hold);
        PutLe32(reply, 0);  // nothing waits to go to the host: it is sent as it comes
        PutLe32(reply, static_cast<uint32_t>(m_queued.size()));
        reply->insert(reply->end(), {0, 0, 0});
        // The errors are the chip's since the last look, as on the real part.
        m_errors = 0;
    }

    // The flow words with the lines as they are now: SET_MHS moves them too.
    FlowControl FlowNow() const {
        FlowControl flow = m_flow;
        if ((flow.handshake & kDtrMask) != kDtrFlow)
            flow.handshake = (flow.handshake & ~kDtrMask) | (m_uart->Dtr() ? kDtrActive : 0);
        if ((flow.replace & kRtsMask) != kRtsFlow || !m_uart->Rts())
            flow.replace = (flow.replace & ~kRtsMask) | (m_uart->Rts() ? kRtsActive : 0);
        return flow;
    }

    bool SetFlow(std::span<const uint8_t> out) {
        m_flow.handshake = Le32(out, 0);
        m_flow.replace = Le32(out, 4);
        m_flow.xonLimit = Le32(out, 8);
        m_flow.xoffLimit = Le32(out, 12);
        Frame frame = m_uart->CurrentFrame();
        frame.rtscts = (m_flow.handshake & kCtsHandshake) != 0;
        frame.dtrdsr = (m_flow.handshake & kDsrHandshake) != 0;
        frame.xonxoff = (m_flow.replace & kAutoTransmit) != 0;
        m_uart->HostFrame(frame);
        // DTR and RTS in flow-control mode are up while the chip can take bytes: always here.
        bool dtr = (m_flow.handshake & kDtrMask) != 0;
        bool rts = (m_flow.replace & kRtsMask) != 0;
        if (dtr != m_uart->Dtr() || rts != m_uart->Rts()) m_uart->HostControl(dtr, rts);
        return true;
    }

    bool SetLineControl(uint16_t value) {
        int bits = (value >> 8) & 0x0f;
        int parity = (value >> 4) & 0x0f;
        int stop = value & 0x0f;
        static constexpr char kParity[] = {'n', 'o', 'e', 'm', 's'};
        if (bits < 5 || bits > 8 || parity > 4 || stop > 2) return false;
        m_lineCtl = value;
        Frame frame = m_uart->CurrentFrame();
        frame.dataBits = bits;
        frame.parity = kParity[parity];
        frame.stopBits = stop == 0 ? 1 : 2;
        m_uart->HostFrame(frame);
        return true;
    }

    void SetRate(uint32_t baud) {
        Frame frame = m_uart->CurrentFrame();
        frame.baud = baud;
        m_uart->HostFrame(frame);
    }

    const Part& m_part;
    bool m_uartOn = false;
    uint8_t m_escape = 0;  // 0: event insertion off
    FlowControl m_flow;
    uint16_t m_lineCtl = 0x0800;
    uint32_t m_errors = 0;
    uint8_t m_latch = 0xff;
    std::vector<uint8_t> m_queued;  // taken from bulk-out while holding
    Lines m_lastLines;
};

}  // namespace

std::unique_ptr<Family> MakeCp210x() { return std::make_unique<Cp210x>(kCp2102n); }
std::unique_ptr<Family> MakeCp210xEarly() { return std::make_unique<Cp210x>(kCp2102nEarly); }

}  // namespace rig
