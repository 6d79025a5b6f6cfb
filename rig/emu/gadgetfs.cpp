// The gadgetfs transport, for a family whose interface carries class-specific descriptors
// (CDC-ACM: FunctionFS in this kernel refuses its functional descriptors). The protocol is
// drivers/usb/gadget/legacy/inode.c's:
//   - mounting gadgetfs makes one file named after the UDC (dummy_udc); writing the whole
//     configuration to it (tag 0, the full-speed configuration, the high-speed one, the
//     device descriptor) binds gadgetfs to the UDC and makes one file per endpoint of the
//     UDC, named as the UDC names them (ep1in-bulk, ep2out-bulk, ep5in-int, ...);
//   - ep0's file then gives events: CONNECT (with the speed), DISCONNECT, SUSPEND, and
//     SETUP for every request gadgetfs does not answer itself: SET_CONFIGURATION,
//     SET_INTERFACE, GET_INTERFACE, string descriptors, and the class requests. A SETUP
//     is finished on the same file: read(0) acknowledges an OUT request without data,
//     write stalls it; write sends an IN request's data, read stalls it; an OUT
//     request's data is read (and cannot be stalled, gadgetfs has already taken it);
//   - an endpoint is enabled by opening its file and writing its descriptors (tag 1, the
//     full-speed one, the high-speed one) once the speed is known, and disabled by
//     closing it: so the endpoints are enabled at SET_CONFIGURATION and closed at
//     DISCONNECT or at SET_CONFIGURATION 0.
// The function is laid out as CDC wants it: the family's interface (its class, its class
// descriptors and its interrupt endpoints) is the communication interface, and its bulk
// endpoints form a CDC data interface beside it, both under one interface association.
// UsbIo's indices are the family's, in the order of its endpoint list. InAfter keeps a
// transfer back until the host has taken those queued before it on another endpoint.
//
// Unplug closes ep0 (gadgetfs lets go of the UDC and the host sees the device go), replug
// opens it and writes the configuration again.
//
// Threads: ep0's, and the endpoints' as in the FunctionFS transport (EndpointTransport,
// endpoints.h): one reader per OUT endpoint (ended by a signal when the family stops
// reading, or when the endpoints are closed), one writer per IN endpoint. gadgetfs never
// sends a zero-length packet after a transfer that fills its last packet, and the host's
// read would wait for more; a writer therefore never ends a bulk transfer on a full
// packet (Send sends the last byte on its own).
#if !defined(__linux__)
#error "gadgetfs is Linux only"
#endif

#include "rig/emu/endpoints.h"

#include <fcntl.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace rig {

namespace {

using namespace std::chrono_literals;

constexpr const char* kMount = "/dev/gadget";
constexpr size_t kOutReadSize = 4096;
constexpr uint8_t kDataInterface = 1;
enum : uint8_t { kManufacturerString = 1, kProductString = 2, kSerialString = 3 };

// dummy_hcd's endpoints that a family can be given, by direction and type, in the order
// they are handed out; the endpoint address is the number in the name.
struct UdcEndpoint {
    const char* name;
    uint8_t number;
    bool in;
    uint8_t type;
};
constexpr UdcEndpoint kUdcEndpoints[] = {
    {"ep1in-bulk", 1, true, USB_ENDPOINT_XFER_BULK},  {"ep2out-bulk", 2, false, USB_ENDPOINT_XFER_BULK},
    {"ep5in-int", 5, true, USB_ENDPOINT_XFER_INT},    {"ep6in-bulk", 6, true, USB_ENDPOINT_XFER_BULK},
    {"ep7out-bulk", 7, false, USB_ENDPOINT_XFER_BULK}, {"ep10in-int", 10, true, USB_ENDPOINT_XFER_INT},
};


void PutInterface(std::vector<uint8_t>* d, uint8_t number, uint8_t endpoints, uint8_t cls, uint8_t sub, uint8_t proto) {
    const uint8_t interface[9] = {9, USB_DT_INTERFACE, number, 0, endpoints, cls, sub, proto, 0};
    d->insert(d->end(), interface, interface + 9);
}

// The string descriptor for text (ASCII) in UTF-16LE.
std::vector<uint8_t> StringDescriptor(const std::string& text) {
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), USB_DT_STRING};
    for (char c : text) Put16(&d, static_cast<uint8_t>(c));
    return d;
}

class GadgetfsTransport : public EndpointTransport {
public:
    explicit GadgetfsTransport(Emulator& emu) : EndpointTransport(emu, Files::kWhileEnabled, kOutReadSize) {}

    bool Start() override {
        ArmKick();

        if (!LayOut()) return false;
        if (mkdir(kMount, 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "rig_chipemu: mkdir %s: %s\n", kMount, std::strerror(errno));
            return false;
        }
        if (mount("gadgetfs", kMount, "gadgetfs", 0, nullptr) != 0 && errno != EBUSY) {
            std::fprintf(stderr, "rig_chipemu: mount gadgetfs: %s (is gadgetfs loaded?)\n", std::strerror(errno));
            return false;
        }
        std::vector<std::string> names = DirNames(kMount);
        if (names.size() != 1) {
            std::fprintf(stderr, "rig_chipemu: %s holds %zu files, not one UDC's\n", kMount, names.size());
            return false;
        }
        m_ep0Path = std::string(kMount) + "/" + names[0];

        StartThreads();
        return Plug();
    }

    std::string Unplug() override {
        std::lock_guard<std::mutex> guard(m_plugLock);
        Unbind();
        return "ok";
    }
    std::string Replug() override {
        std::lock_guard<std::mutex> guard(m_plugLock);
        return m_ep0 >= 0 || Plug() ? "ok" : "err plug";
    }
    void Stop() override {
        std::lock_guard<std::mutex> guard(m_plugLock);
        Unbind();
    }

private:
    // One of the function's endpoints: its record, where the UDC has it, and its
    // descriptors at full and high speed.
    struct Placed {
        Endpoint* ep;
        UdcEndpoint udc;
        std::vector<uint8_t> descriptor[2];
    };

    // Gives each of the family's endpoints one of the UDC's.
    bool LayOut() {
        m_iface = m_emu.family->Interface();
        bool taken[std::size(kUdcEndpoints)] = {};
        for (const EndpointDesc& iface : m_iface.endpoints) {
            Placed placed{};
            bool found = false;
            for (size_t i = 0; i < std::size(kUdcEndpoints) && !found; ++i) {
                const UdcEndpoint& udc = kUdcEndpoints[i];
                if (taken[i] || udc.in != iface.in || udc.type != iface.type) continue;
                taken[i] = found = true;
                placed.udc = udc;
            }
            if (!found) {
                std::fprintf(stderr, "rig_chipemu: the UDC has no more %s %s endpoints\n", iface.in ? "IN" : "OUT",
                             iface.type == USB_ENDPOINT_XFER_INT ? "interrupt" : "bulk");
                return false;
            }
            for (int high = 0; high < 2; ++high)
                PutEndpointDescriptor(&placed.descriptor[high], iface, placed.udc.number, high);
            placed.ep = &AddEndpoint(iface);
            m_placed.push_back(std::move(placed));
        }
        return true;
    }

    // The function's descriptors at one speed: the configuration, the association, the
    // communication interface with its class descriptors and interrupt endpoints, the data
    // interface with its bulk endpoints.
    std::vector<uint8_t> ConfigDescriptor(int high) const {
        std::vector<uint8_t> d = {9, USB_DT_CONFIG, 0, 0, 2, 1, 0, USB_CONFIG_ATT_ONE, 50};
        const uint8_t association[8] = {8,
                                        USB_DT_INTERFACE_ASSOCIATION,
                                        0,
                                        2,
                                        m_iface.bInterfaceClass,
                                        m_iface.bInterfaceSubClass,
                                        m_iface.bInterfaceProtocol,
                                        0};
        d.insert(d.end(), association, association + 8);
        auto put = [&](bool interrupt) {
            for (bool in : {true, false})
                for (const Placed& p : m_placed)
                    if (p.ep->desc.in == in && (p.ep->desc.type == USB_ENDPOINT_XFER_INT) == interrupt)
                        d.insert(d.end(), p.descriptor[high].begin(), p.descriptor[high].end());
        };
        auto count = [&](bool interrupt) {
            uint8_t n = 0;
            for (const EndpointDesc& ep : m_iface.endpoints) n += (ep.type == USB_ENDPOINT_XFER_INT) == interrupt;
            return n;
        };
        PutInterface(&d, 0, count(true), m_iface.bInterfaceClass, m_iface.bInterfaceSubClass, m_iface.bInterfaceProtocol);
        d.insert(d.end(), m_iface.classDescriptors.begin(), m_iface.classDescriptors.end());
        put(true);
        PutInterface(&d, kDataInterface, count(false), USB_CLASS_CDC_DATA, 0, 0);
        put(false);
        d[2] = static_cast<uint8_t>(d.size() & 0xff);
        d[3] = static_cast<uint8_t>(d.size() >> 8);
        return d;
    }

    std::vector<uint8_t> Configuration() const {
        DeviceIds ids = m_emu.family->Ids();
        std::vector<uint8_t> d;
        Put32(&d, 0);  // the message tag
        for (int high = 0; high < 2; ++high) {
            std::vector<uint8_t> config = ConfigDescriptor(high);
            d.insert(d.end(), config.begin(), config.end());
        }
        bool misc = ids.bDeviceClass == USB_CLASS_MISC;
        const uint8_t device[4] = {USB_DT_DEVICE_SIZE, USB_DT_DEVICE, 0, 0};
        d.insert(d.end(), device, device + 2);
        Put16(&d, ids.bcdUSB);
        d.push_back(ids.bDeviceClass);
        d.push_back(misc ? 2 : 0);  // the association's common class
        d.push_back(misc ? 1 : 0);
        d.push_back(64);  // ep0's packet, which gadgetfs sets from the UDC
        Put16(&d, ids.idVendor);
        Put16(&d, ids.idProduct);
        Put16(&d, ids.bcdDevice);
        d.push_back(kManufacturerString);
        d.push_back(kProductString);
        d.push_back(kSerialString);
        d.push_back(1);
        return d;
    }

    // Opens ep0 and writes the configuration, which binds gadgetfs to the UDC: the host
    // sees the device arrive. ep0's thread serves it from then on.
    bool Plug() {
        m_ep0 = open(m_ep0Path.c_str(), O_RDWR | O_CLOEXEC);
        if (m_ep0 < 0) {
            std::fprintf(stderr, "rig_chipemu: open %s: %s\n", m_ep0Path.c_str(), std::strerror(errno));
            return false;
        }
        std::vector<uint8_t> config = Configuration();
        if (write(m_ep0, config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
            std::fprintf(stderr, "rig_chipemu: gadgetfs configuration: %s\n", std::strerror(errno));
            close(m_ep0);
            m_ep0 = -1;
            return false;
        }
        m_ep0Stop.store(false);
        {
            std::lock_guard<std::mutex> guard(m_epLock);
            m_ep0Done = false;
            m_ep0Idle = true;
        }
        m_ep0Thread = std::thread([this] { Ep0(); });
        // Until this thread has read an OUT request's data, gadgetfs stalls the next OUT
        // request with data (its one buffer is full) while the host has long been told
        // the first went through: the thread must run the moment a request arrives, not
        // when the scheduler next gets to it.
        sched_param priority{};
        priority.sched_priority = 10;
        if (int err = pthread_setschedparam(m_ep0Thread.native_handle(), SCHED_FIFO, &priority))
            std::fprintf(stderr, "rig_chipemu: ep0's thread keeps its priority: %s\n", std::strerror(err));
        return true;
    }

    // Ends ep0's thread, closes the endpoints and then ep0, which unbinds gadgetfs from the
    // UDC: the host sees the device go. (The UDC's soft_connect cannot stand in: dummy_hcd
    // stays deaf after a disconnect and connect there, every request then failing EPROTO.)
    void Unbind() {
        if (m_ep0 < 0) return;
        m_ep0Stop.store(true);
        {
            // A signal that came just before the thread entered its read is lost, so it is
            // sent again until the thread has ended.
            std::unique_lock<std::mutex> lock(m_epLock);
            while (!m_ep0Done) {
                pthread_kill(m_ep0Thread.native_handle(), SIGUSR1);
                m_epCv.wait_for(lock, 5ms);
            }
        }
        m_ep0Thread.join();
        Configure(false);
        close(m_ep0);
        m_ep0 = -1;
    }

    void Sync() override {
        // Idle (waiting in poll) with no event queued: every request the host made is
        // served. The thread marks itself busy before it reads an event, under the lock
        // this look holds, so an event is always either queued or being served.
        auto end = std::chrono::steady_clock::now() + 1s;
        std::unique_lock<std::mutex> lock(m_epLock);
        for (;;) {
            pollfd p{m_ep0, POLLIN, 0};
            if (m_ep0Done || (m_ep0Idle && poll(&p, 1, 0) == 0)) return;
            if (m_epCv.wait_until(lock, end) == std::cv_status::timeout) {
                std::fprintf(stderr, "rig_chipemu: an order went on after 1 s with ep0's thread %s\n",
                             m_ep0Doing.load());
                return;
            }
        }
    }

    void Ep0() {
        while (!m_ep0Stop.load()) {
            // POLLOUT too: a request left half done (its stage failed) reads as a stall.
            pollfd p{m_ep0, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, -1) < 0) continue;  // a signal: told to stop, or not
            SetIdle(false);
            ServeEvents();
            m_ep0Doing = "waiting for an event";
            SetIdle(true);
        }
        std::lock_guard<std::mutex> guard(m_epLock);
        m_ep0Done = true;
        m_epCv.notify_all();
    }

    void SetIdle(bool idle) {
        std::lock_guard<std::mutex> guard(m_epLock);
        m_ep0Idle = idle;
        m_epCv.notify_all();
    }

    void ServeEvents() {
        usb_gadgetfs_event events[5];
        m_ep0Doing = "reading events";
        ssize_t n = read(m_ep0, events, sizeof events);
        if (n < 0) {
            // EIDRM: a SETUP was overtaken by the next one; its events follow.
            if (errno != EINTR && errno != EAGAIN && errno != EIDRM && errno != EL2HLT)
                std::fprintf(stderr, "rig_chipemu: ep0 read: %s\n", std::strerror(errno));
            return;
        }
        // gadgetfs answers a read with a request's data stage while it still takes a request
        // as under way (one left half done): say so, since the host's requests then go
        // astray.
        if (n % sizeof events[0] != 0)
            std::fprintf(stderr, "rig_chipemu: ep0 gave %zd bytes of a data stage for events\n", n);
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case GADGETFS_CONNECT: m_high = events[i].u.speed == USB_SPEED_HIGH; break;
            case GADGETFS_DISCONNECT: Configure(false); break;
            case GADGETFS_SETUP: Setup(events[i].u.setup); break;
            default: break;
            }
        }
    }

    void Setup(const usb_ctrlrequest& request) {
        if ((request.bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
            Standard(request);
            return;
        }
        bool in = request.bRequestType & USB_DIR_IN;
        uint16_t length = request.wLength;
        std::vector<uint8_t> out;
        if (!in && length > 0) {
            // gadgetfs has taken the data stage already and the host's transfer is over:
            // the request cannot stall now, and the host may send its next request before
            // this read (cdc-acm's open sends SET_CONTROL_LINE_STATE right behind
            // SET_LINE_CODING). That one drops this one's data (gadgetfs marks its own
            // data stage as not yet come) and makes this read fail with EIDRM, and
            // gadgetfs then wants its stage before it gives its event: it is acknowledged
            // blind (an OUT request without data is what the driver sends so; an IN one
            // is stalled) and its Finish is skipped when its event comes.
            out.resize(length);
            m_ep0Doing = "reading an OUT request's data";
            ssize_t n = read(m_ep0, out.data(), out.size());
            if (n < 0 && errno == EIDRM) {
                std::fprintf(stderr,
                             "rig_chipemu: request %02x's data was lost in gadgetfs: the host's next request "
                             "came before it was read\n",
                             request.bRequest);
                (void)!read(m_ep0, nullptr, 0);
                m_overtaken = true;
                return;
            }
            out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
        std::vector<uint8_t> reply;
        bool ok = FamilySetup(request, out, &reply);
        Finish(request, ok, std::move(reply));
    }

    // Completes a request: the data or the status stage, or a stall.
    void Finish(const usb_ctrlrequest& request, bool ok, std::vector<uint8_t> reply) {
        m_ep0Doing = "ending a request";
        if (m_overtaken) {
            m_overtaken = false;  // its stage is done already
            return;
        }
        EndSetup(m_ep0, request, ok, std::move(reply));
    }

    void Standard(const usb_ctrlrequest& request) {
        std::vector<uint8_t> reply;
        bool ok = false;
        switch (request.bRequest) {
        case USB_REQ_SET_CONFIGURATION:
            // The endpoints are enabled before the status stage, so the host's first
            // transfer finds them.
            Configure(false);
            if ((request.wValue & 0xff) != 0) Configure(true);
            ok = true;
            break;
        case USB_REQ_SET_INTERFACE: ok = request.wValue == 0; break;
        case USB_REQ_GET_INTERFACE:
            reply = {0};
            ok = true;
            break;
        case USB_REQ_GET_DESCRIPTOR:
            ok = (request.wValue >> 8) == USB_DT_STRING && String(request.wValue & 0xff, &reply);
            break;
        default: break;
        }
        Finish(request, ok, std::move(reply));
    }

    bool String(uint8_t index, std::vector<uint8_t>* reply) const {
        switch (index) {
        case 0: *reply = {4, USB_DT_STRING, 0x09, 0x04}; return true;
        case kManufacturerString: *reply = StringDescriptor("wrenline rig"); return true;
        case kProductString: *reply = StringDescriptor(m_emu.family->Ids().product); return true;
        case kSerialString: *reply = StringDescriptor(std::string("RIG") + m_emu.family->Name()); return true;
        default: return false;
        }
    }

    // Enables the endpoints (and tells the family), or closes them (and tells it).
    void Configure(bool on) {
        m_ep0Doing = on ? "enabling the endpoints" : "closing the endpoints";
        if (!on) {
            std::unique_lock<std::mutex> lock(m_epLock);
            if (!m_enabled) return;
            SetEnabledLocked(false);
            // The threads leave their files before they are closed.
            m_epCv.wait(lock, [&] { return !AnyInIo(); });
            for (auto* list : {&m_in, &m_out}) {
                for (auto& ep : *list) {
                    if (ep->fd >= 0) close(ep->fd);
                    ep->fd = -1;
                }
            }
        } else {
            for (bool in : {true, false})
                for (const Placed& p : m_placed)
                    if (p.ep->desc.in == in && !OpenEndpoint(p)) return;
            std::lock_guard<std::mutex> guard(m_epLock);
            SetEnabledLocked(true);
        }
        TellFamily(on);
    }

    bool OpenEndpoint(const Placed& placed) {
        std::string path = std::string(kMount) + "/" + placed.udc.name;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "rig_chipemu: open %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        std::vector<uint8_t> d;
        Put32(&d, 1);  // the message tag
        for (const std::vector<uint8_t>& descriptor : placed.descriptor)
            d.insert(d.end(), descriptor.begin(), descriptor.end());
        if (write(fd, d.data(), d.size()) != static_cast<ssize_t>(d.size())) {
            std::fprintf(stderr, "rig_chipemu: enable %s: %s\n", path.c_str(), std::strerror(errno));
            close(fd);
            return false;
        }
        std::lock_guard<std::mutex> guard(m_epLock);
        placed.ep->fd = fd;
        return true;
    }

    uint16_t BulkPacket(const Endpoint& ep) const {
        return m_high && ep.desc.type == USB_ENDPOINT_XFER_BULK ? 512 : ep.desc.maxPacket;
    }

    // Sends one transfer as pieces that never end on a full packet.
    void Send(const Endpoint& ep, int fd, const std::vector<uint8_t>& data) override {
        size_t packet = BulkPacket(ep);
        size_t at = 0;
        while (at < data.size()) {
            size_t n = data.size() - at;
            if (n % packet == 0) n = n > 1 ? n - 1 : n;
            if (write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) return;  // disabled meanwhile
            at += n;
        }
    }

    InterfaceDesc m_iface;
    std::vector<Placed> m_placed;  // in the family's order
    std::string m_ep0Path;
    std::mutex m_plugLock;  // one plug or unplug at a time
    int m_ep0 = -1;
    std::atomic<bool> m_ep0Stop{false};
    bool m_ep0Done = true;  // under m_epLock
    bool m_ep0Idle = true;  // under m_epLock: ep0's thread waits for the next event
    std::atomic<const char*> m_ep0Doing{"waiting for an event"};  // what it does, for the log
    bool m_overtaken = false;  // ep0's thread only: the next request's stage was done blind
    std::atomic<bool> m_high{true};  // the speed of the last CONNECT
    std::thread m_ep0Thread;
};

}  // namespace

std::unique_ptr<Transport> MakeGadgetfsTransport(Emulator& emu) { return std::make_unique<GadgetfsTransport>(emu); }

}  // namespace rig
