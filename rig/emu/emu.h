// The chip emulators of the test machine: userspace USB serial chips that the guest's
// real kernel drivers bind to, so the console's host driver meets ftdi_sio, cp210x,
// pl2303, ch341 and cdc_acm exactly as they are.
//
// One program (rig_chipemu FAMILY) sets up one gadget over dummy_hcd and answers its
// driver. It is split in three:
//   - the UART behind the chip (Uart, below): the same for every family. It holds what
//     the host asked (DTR, RTS, break, frame, flow control, the bytes written) and what
//     the far end does (CTS, DSR, RI, DCD, received bytes, breaks and errors), and it
//     carries out the test's orders on the control channel, loopback wiring included;
//   - the family (Family): one per chip, written from what its kernel driver sends and
//     reads. It turns the driver's control requests and bulk transfers into calls on the
//     Uart, and the Uart's changes into what its driver expects to read (status bytes at
//     the head of bulk-in packets, interrupt-endpoint notifications, answers to status
//     requests);
//   - the transport (FunctionFS, or gadgetfs where FunctionFS cannot carry the
//     family's descriptors): configfs gadget, descriptors, ep0 events, endpoint I/O,
//     unplug and replug (unbind and bind the UDC).
//
// Threads: the transport serves ep0 and each OUT endpoint on a thread of its own, the
// control channel has one, and a family with a period gets a tick thread. Every call into
// a Family is made with the emulator's one lock held, so a family keeps no lock of its
// own; UsbIo::In only queues (a writer thread per IN endpoint sends), so nothing blocks
// under that lock.
//
// This is test code: a malformed order fails the order (and so the test that sent it),
// never the driver.
#pragma once

#include <linux/usb/ch9.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rig {

// The device's identity, written to the configfs gadget before the UDC is bound.
struct DeviceIds {
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
    uint16_t bcdUSB = 0x0200;
    uint8_t bDeviceClass = 0;  // 0: given per interface
    std::string product = "rig chip";
};

struct EndpointDesc {
    bool in = true;                                // IN (device to host) or OUT
    uint8_t type = USB_ENDPOINT_XFER_BULK;         // or USB_ENDPOINT_XFER_INT
    uint16_t maxPacket = 64;                       // full speed; the transport uses 512 for bulk at high speed
    uint8_t interval = 0;                          // interrupt endpoints
};

// One interface with its endpoints, in the order the family addresses them (UsbIo::In's
// index and Family::Out's index count IN and OUT endpoints separately, from 0).
struct InterfaceDesc {
    uint8_t bInterfaceClass = 0xff;
    uint8_t bInterfaceSubClass = 0xff;
    uint8_t bInterfaceProtocol = 0xff;
    std::vector<EndpointDesc> endpoints;
    // Class-specific descriptors placed after the interface descriptor (CDC functional
    // descriptors); FunctionFS refuses them, so a family that needs them uses gadgetfs.
    std::vector<uint8_t> classDescriptors;
};

// What a family can ask of its transport.
class UsbIo {
public:
    virtual ~UsbIo() = default;
    // Queues one transfer on the IN endpoint with this index; false while the host has
    // not enabled the configuration (or the device is unplugged): the data is dropped.
    virtual bool In(int index, std::span<const uint8_t> data) = 0;
    // The same, but the transfer waits until every transfer queued before it on the IN
    // endpoint after has completed (or was dropped): a chip whose interrupt packet marks
    // the bulk-in bytes after it (PL2303's error and break bits) keeps the two endpoints
    // in order with it. Completed means the host has it, except for the one small
    // transfer dummy_hcd completes into its FIFO at once (pl2303.cpp holds that FIFO).
    // Without a transport's own, no order is kept.
    virtual bool InAfter(int index, int after, std::span<const uint8_t> data) {
        (void)after;
        return In(index, data);
    }
    // Transfers queued on the IN endpoint that the host has not been handed yet: a chip
    // that reports on its own (FTDI's status packet each latency period) sends the next
    // only once the last has gone, as a real chip has one packet ready, not a backlog.
    virtual size_t InQueued(int index) { return 0; }
    // Whether the OUT endpoint with this index is being read. A family stops reading
    // bulk-out while the chip holds output (Uart::Holding), as a chip whose CTS is low
    // stops taking bytes, and starts again when it lets go.
    virtual void ReadOut(int index, bool on) = 0;
};

struct Lines {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;
    bool operator==(const Lines&) const = default;
};

struct Frame {
    uint32_t baud = 9600;
    int dataBits = 8;
    char parity = 'n';  // n o e m s
    int stopBits = 1;   // 1 or 2 (a family that knows 1.5 reports 2)
    bool rtscts = false;
    bool dtrdsr = false;
    bool xonxoff = false;
    bool operator==(const Frame&) const = default;
};

enum class LineError { kFraming, kParity, kOverrun };

// What a family tells its driver when the far end does something. The Uart calls these
// (under the emulator's lock) after an order or, wired as a loopback plug, after the host
// drove an output.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    // The input lines now; called for every change, each change once.
    virtual void LinesChanged(const Lines& lines) = 0;
    // Bytes received from the line. error, when set, marks the first byte.
    virtual void Received(std::span<const uint8_t> bytes, std::optional<LineError> error) = 0;
    // A break received from the line (the far end held it and let go).
    virtual void BreakReceived() = 0;
    // Uart::Holding() changed (a hold order, or the host turning flow control on or off).
    // A family stops or starts taking bulk-out here; the default is Family's.
    virtual void HoldChanged(bool holding) {}
    // What the chip itself holds beyond the Uart, as words the "state" answer ends with
    // ("latency=1"); empty for a family with nothing of its own to show.
    virtual std::string ChipState() const { return {}; }
};

// The UART behind the chip; the transport owns it, the family calls it.
class Uart {
public:
    // From the family, as its driver asks:
    void HostControl(bool dtr, bool rts);  // the levels now; a family that changes one passes the other as it was
    void HostBreak(bool on);
    void HostFrame(const Frame& frame);
    void HostData(std::span<const uint8_t> bytes);  // what the host wrote, now on the wire
    void HostPurge(bool rx, bool tx);

    // For the family's reports and answers:
    Lines InputLines() const { return m_lines; }
    bool Dtr() const { return m_dtr; }
    bool Rts() const { return m_rts; }
    bool BreakOn() const { return m_break; }
    const Frame& CurrentFrame() const { return m_frame; }
    // True while the chip must not take bulk-out (ordered to hold output, and the chip's
    // flow control on: a chip told to stop flow control sends again).
    bool Holding() const;
    // The next control request must stall (an order for one stall); the family or the
    // transport calls it once per request, and only the first call after the order is true.
    bool TakeStall();

    // Internal to the emulator: set by the transport and the control channel.
    void Attach(FarEnd* farEnd) { m_farEnd = farEnd; }
    // Carries out one order line; returns the answer ("ok", "ok <state>", "err <why>").
    std::string Order(const std::string& line);

private:
    void SetLines(const Lines& lines);
    void Loop();  // the loopback plug's wiring after a host change

    FarEnd* m_farEnd = nullptr;
    Lines m_lines;
    bool m_dtr = false;
    bool m_rts = false;
    bool m_break = false;
    bool m_hold = false;
    bool m_loopback = false;
    int m_stalls = 0;
    Frame m_frame;
    std::optional<LineError> m_nextError;
    uint64_t m_written = 0;
    uint64_t m_purges = 0;
};

// One chip family.
class Family : public FarEnd {
public:
    virtual const char* Name() const = 0;  // "ftdi", "cp210x", "pl2303", "ch341", "cdc_acm"
    virtual DeviceIds Ids() const = 0;
    virtual InterfaceDesc Interface() const = 0;
    // The transport's services and the UART, given once before the gadget is bound.
    virtual void Bind(UsbIo* usb, Uart* uart) { m_usb = usb; m_uart = uart; }
    // A control request to the device, interface or endpoint (vendor and class requests;
    // standard ones are the transport's). out holds an OUT request's data stage. An IN
    // request fills reply (cut to wLength by the transport). false stalls the request.
    virtual bool Setup(const usb_ctrlrequest& request, std::span<const uint8_t> out, std::vector<uint8_t>* reply) = 0;
    // Data the host wrote on the OUT endpoint with this index.
    virtual void Out(int index, std::span<const uint8_t> data) = 0;
    // The host enabled (set) or disabled the configuration: plugged, unplugged, reset.
    virtual void Enabled() {}
    virtual void Disabled() {}
    // A family that reports on its own (FTDI's status packet every latency period)
    // returns its period; Tick is then called at that period while enabled.
    virtual int PeriodMs() const { return 0; }
    virtual void Tick() {}
    // Stops taking bulk-out (OUT endpoint 0) while the chip holds output.
    void HoldChanged(bool holding) override {
        if (m_usb) m_usb->ReadOut(0, !holding);
    }

protected:
    UsbIo* m_usb = nullptr;
    Uart* m_uart = nullptr;
};

// The families this program knows; nullptr for a name it does not.
std::unique_ptr<Family> MakeFamily(const std::string& name);

}  // namespace rig

// The orders on the control channel (a Unix stream socket, one order a line, one answer
// a line). Levels are 0 or 1; unnamed lines keep their level.
//   lines CTS=1 DSR=0 RI=1 DCD=1      the far end's outputs, the chip's inputs
//   data 41 54 0d                     bytes from the far end
//   error framing|parity|overrun      the next received byte carries this error
//   break                             a break from the far end
//   hold 1|0                          hold output: stop taking bulk-out while flow
//                                     control is on (as a chip whose CTS is low)
//   loopback 1|0                      wired as a loopback plug: TX to RX, RTS to CTS,
//                                     DTR to DSR, DCD and RI; a break comes back as a break
//   stall                             the next control request stalls, once
//   unplug | replug                   unbind or bind the UDC
//   state                             "ok dtr=1 rts=1 brk=0 baud=115200 bits=8 parity=n
//                                     stop=1 rtscts=0 xonxoff=0 written=N purges=N"
//                                     and the family's own words (FarEnd::ChipState)
