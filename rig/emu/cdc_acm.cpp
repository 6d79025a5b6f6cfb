// The CDC-ACM family: a modem on the communication class's abstract control model, as
// drivers/usb/class/cdc-acm.c drives it. Documented in emu.h.
//
// What the driver sends and reads:
//   - at probe, SET_LINE_CODING 9600 8N1; at open, SET_LINE_CODING only when termios
//     differs from what it last sent, then SET_CONTROL_LINE_STATE DTR|RTS (the tty port
//     raises both); at close with HUPCL, SET_CONTROL_LINE_STATE 0. TIOCMSET sends
//     SET_CONTROL_LINE_STATE only when the levels change. It never sends GET_LINE_CODING
//     (answered anyway, as a device must).
//   - TIOCSBRK and TIOCCBRK: SEND_BREAK with 0xffff and 0, and only when the ACM
//     descriptor's bmCapabilities has the break bit (0x04); without it the ioctl fails with
//     EOPNOTSUPP and nothing reaches the device.
//   - the modem lines come only from SERIAL_STATE notifications on the interrupt
//     endpoint: DCD, DSR and RI as levels, BREAK, FRAMING, PARITY and OVERRUN as events.
//     acm_process_notification counts dsr and dcd when their bit differs from the last
//     notification, and rng, brk, frame, parity and overrun on every notification that has
//     the bit set; a break also puts a TTY_BREAK zero into the data. There is no CTS in
//     the class: TIOCMGET always reports it on.
// So this family reports the levels once per change, and each break or error in one
// notification of its own, with the levels as they are.
#include "rig/emu/emu.h"

#include <linux/usb/cdc.h>

#include <array>
#include <cstring>

namespace rig {

namespace {

constexpr uint8_t kCommInterface = 0;
constexpr uint8_t kDataInterface = 1;
// UsbIo's indices: IN endpoints are the notification endpoint, then bulk-in.
constexpr int kNotifyIn = 0;
constexpr int kBulkIn = 1;
constexpr int kBulkOut = 0;

// bmCapabilities: line coding and serial state, and SEND_BREAK.
constexpr uint8_t kDefaultCaps = USB_CDC_CAP_LINE | USB_CDC_CAP_BRK;

struct ParityRow {
    uint8_t code;  // bParityType
    char parity;
};
constexpr ParityRow kParityRows[] = {{0, 'n'}, {1, 'o'}, {2, 'e'}, {3, 'm'}, {4, 's'}};

struct ErrorRow {
    LineError error;
    uint16_t bit;
};
constexpr ErrorRow kErrorRows[] = {
    {LineError::kFraming, USB_CDC_SERIAL_STATE_FRAMING},
    {LineError::kParity, USB_CDC_SERIAL_STATE_PARITY},
    {LineError::kOverrun, USB_CDC_SERIAL_STATE_OVERRUN},
};

std::array<uint8_t, 7> EncodeCoding(const Frame& frame) {
    std::array<uint8_t, 7> coding {};
    for (int i = 0; i < 4; ++i) coding[i] = static_cast<uint8_t>(frame.baud >> (8 * i));
    coding[4] = frame.stopBits == 2 ? 2 : 0;
    for (const ParityRow& row : kParityRows)
        if (row.parity == frame.parity) coding[5] = row.code;
    coding[6] = static_cast<uint8_t>(frame.dataBits);
    return coding;
}

// A line coding as the host wrote it; false for one no UART can take.
bool DecodeCoding(std::span<const uint8_t> data, Frame* frame) {
    if (data.size() < 7 || data[4] > 2 || data[6] < 5 || data[6] > 8) return false;
    frame->baud = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                  static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    // 1.5 stop bits (1) is reported as 2, as emu.h's Frame says.
    frame->stopBits = data[4] == 0 ? 1 : 2;
    bool known = false;
    for (const ParityRow& row : kParityRows) {
        if (row.code == data[5]) {
            frame->parity = row.parity;
            known = true;
        }
    }
    frame->dataBits = data[6];
    return known;
}

class CdcAcm final : public Family {
public:
    explicit CdcAcm(uint8_t caps) : m_caps(caps) {}

    const char* Name() const override { return "cdc_acm"; }

    DeviceIds Ids() const override {
        DeviceIds ids;
        // The Linux Foundation's vendor number with a product no serial driver's table
        // names: cdc-acm binds by its interface class alone.
        ids.idVendor = 0x1d6b;
        ids.idProduct = 0x0106;
        ids.bcdDevice = 0x0100;
        ids.bDeviceClass = USB_CLASS_MISC;  // with an interface association
        ids.product = "rig cdc-acm modem";
        return ids;
    }

    // The communication interface; the gadgetfs transport puts the bulk endpoints in a
    // CDC data interface of their own beside it (interface 1), as the union says.
    InterfaceDesc Interface() const override {
        InterfaceDesc comm;
        comm.bInterfaceClass = USB_CLASS_COMM;
        comm.bInterfaceSubClass = USB_CDC_SUBCLASS_ACM;
        comm.bInterfaceProtocol = USB_CDC_ACM_PROTO_AT_V25TER;
        // A notification is 10 bytes, one packet; 32 ms between polls, as the kernel's own
        // ACM function asks.
        comm.endpoints = {
            {true, USB_ENDPOINT_XFER_INT, 16, 32},
            {true, USB_ENDPOINT_XFER_BULK, 64, 0},
            {false, USB_ENDPOINT_XFER_BULK, 64, 0},
        };
        comm.classDescriptors = ClassDescriptors();
        return comm;
    }

    void Bind(UsbIo* usb, Uart* uart) override {
        Family::Bind(usb, uart);
        // A modem paces the host on its own (a GSM modem's RTS/CTS flow control is on from
        // reset, AT&K3), and the class has no request that turns it off: a hold order
        // always stops bulk-out, whatever termios says.
        Frame frame = uart->CurrentFrame();
        frame.rtscts = true;
        uart->HostFrame(frame);
    }

    bool Setup(const usb_ctrlrequest& request, std::span<const uint8_t> out, std::vector<uint8_t>* reply) override {
        if ((request.bRequestType & USB_TYPE_MASK) != USB_TYPE_CLASS ||
            (request.bRequestType & USB_RECIP_MASK) != USB_RECIP_INTERFACE ||
            (request.wIndex & 0xff) != kCommInterface)
            return false;
        bool in = (request.bRequestType & USB_DIR_IN) != 0;
        switch (request.bRequest) {
        case USB_CDC_REQ_SET_LINE_CODING: return !in && SetLineCoding(out);
        case USB_CDC_REQ_GET_LINE_CODING: {
            if (!in) return false;
            auto coding = EncodeCoding(m_uart->CurrentFrame());
            reply->assign(coding.begin(), coding.end());
            return true;
        }
        case USB_CDC_REQ_SET_CONTROL_LINE_STATE:
            if (in) return false;
            m_uart->HostControl((request.wValue & 0x01) != 0, (request.wValue & 0x02) != 0);
            return true;
        case USB_CDC_REQ_SEND_BREAK: return !in && SendBreak(request.wValue);
        default: return false;
        }
    }

    void Out(int index, std::span<const uint8_t> data) override {
        if (index == kBulkOut) m_uart->HostData(data);
    }

    void Enabled() override {
        // The driver keeps the last state it was told from one open to the next; a device
        // that comes up with lines on says so once.
        m_reported = 0;
        if (uint16_t levels = Levels()) Notify(levels);
    }

    void LinesChanged(const Lines&) override {
        // CTS has no bit in the class: a change of CTS alone tells the driver nothing.
        uint16_t levels = Levels();
        if (levels != m_reported) Notify(levels);
    }

    void Received(std::span<const uint8_t> bytes, std::optional<LineError> error) override {
        if (error) {
            for (const ErrorRow& row : kErrorRows)
                if (row.error == *error) Notify(Levels() | row.bit);
        }
        // After every notification before them: a line change or an error is through the
        // driver once the bytes that follow it are (the endpoints are polled apart).
        if (!bytes.empty()) m_usb->InAfter(kBulkIn, kNotifyIn, bytes);
    }

    void BreakReceived() override { Notify(Levels() | USB_CDC_SERIAL_STATE_BREAK); }

private:
    std::vector<uint8_t> ClassDescriptors() const {
        // Header (CDC 1.10), call management (the device handles calls itself, over the
        // data interface), ACM with its capabilities, union (control 0, data 1).
        std::vector<uint8_t> d = {
            5, USB_DT_CS_INTERFACE, USB_CDC_HEADER_TYPE, 0x10, 0x01,
            5, USB_DT_CS_INTERFACE, USB_CDC_CALL_MANAGEMENT_TYPE, 0x00, kDataInterface,
            4, USB_DT_CS_INTERFACE, USB_CDC_ACM_TYPE, m_caps,
            5, USB_DT_CS_INTERFACE, USB_CDC_UNION_TYPE, kCommInterface, kDataInterface,
        };
        return d;
    }

    bool SetLineCoding(std::span<const uint8_t> data) {
        Frame frame = m_uart->CurrentFrame();
        if (!DecodeCoding(data, &frame)) return false;
        m_uart->HostFrame(frame);
        return true;
    }

    bool SendBreak(uint16_t ms) {
        if (!(m_caps & USB_CDC_CAP_BRK)) return false;
        // The driver sends 0xffff (until told 0) and 0. A timed break is carried out at
        // once, on and off: the UART model has no time of its own.
        m_uart->HostBreak(ms != 0);
        if (ms != 0 && ms != 0xffff) m_uart->HostBreak(false);
        return true;
    }

    uint16_t Levels() const {
        Lines lines = m_uart->InputLines();
        return static_cast<uint16_t>((lines.dcd ? USB_CDC_SERIAL_STATE_DCD : 0) |
                                     (lines.dsr ? USB_CDC_SERIAL_STATE_DSR : 0) |
                                     (lines.ri ? USB_CDC_SERIAL_STATE_RING_SIGNAL : 0));
    }

    void Notify(uint16_t state) {
        const uint8_t packet[10] = {
            USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE, USB_CDC_NOTIFY_SERIAL_STATE, 0, 0, kCommInterface, 0, 2, 0,
            static_cast<uint8_t>(state), static_cast<uint8_t>(state >> 8),
        };
        // Dropped while the configuration is off; the levels are said again when it is on.
        if (m_usb->In(kNotifyIn, packet)) m_reported = state & kLevelBits;
    }

    static constexpr uint16_t kLevelBits =
        USB_CDC_SERIAL_STATE_DCD | USB_CDC_SERIAL_STATE_DSR | USB_CDC_SERIAL_STATE_RING_SIGNAL;

    uint8_t m_caps;
    uint16_t m_reported = 0;
};

}  // namespace

std::unique_ptr<Family> MakeCdcAcm() { return std::make_unique<CdcAcm>(kDefaultCaps); }
// The same modem without SEND_BREAK in its capabilities: the driver then refuses TIOCSBRK
// and TIOCCBRK itself (EOPNOTSUPP), and the device is never asked.
std::unique_ptr<Family> MakeCdcAcmNoBreak() { return std::make_unique<CdcAcm>(USB_CDC_CAP_LINE); }

}  // namespace rig
