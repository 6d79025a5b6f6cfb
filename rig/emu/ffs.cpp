// The FunctionFS transport: a configfs gadget with one FunctionFS function, bound to the
// first UDC (dummy_hcd's), its ep0 events, and one thread per endpoint.
//
// ep0's thread reads the function's events and answers the vendor and class requests
// through the family. The endpoints' files are opened once, at the start; their threads
// and queues are EndpointTransport's (endpoints.h). A read in flight when the family stops
// reading is ended by a signal: f_fs dequeues an interrupted request and still returns
// what had already arrived, so no byte is lost.
#if !defined(__linux__)
#error "FunctionFS is Linux only"
#endif

#include "rig/emu/endpoints.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rig {

namespace {

bool WriteText(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "rig_chipemu: open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ssize_t n = write(fd, text.data(), text.size());
    int err = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        std::fprintf(stderr, "rig_chipemu: write %s to %s: %s\n", text.c_str(), path.c_str(), std::strerror(err));
        return false;
    }
    return true;
}

bool MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "rig_chipemu: mkdir %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

std::string Hex4(uint16_t x) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", x);
    return text;
}

constexpr size_t kOutReadSize = 512;

void Set32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) (*v)[at + i] = (x >> (8 * i)) & 0xff;
}

std::string FirstUdc() {
    std::vector<std::string> names = DirNames("/sys/class/udc");
    return names.empty() ? "" : names.front();
}

// The interface and endpoint descriptors at one speed; the endpoints are numbered from 1
// in the family's order.
void PutDescriptors(std::vector<uint8_t>* d, const InterfaceDesc& iface, bool high) {
    const uint8_t interface[9] = {9, USB_DT_INTERFACE, 0, 0, static_cast<uint8_t>(iface.endpoints.size()),
                                  iface.bInterfaceClass, iface.bInterfaceSubClass, iface.bInterfaceProtocol, 1};
    d->insert(d->end(), interface, interface + 9);
    uint8_t number = 1;
    for (const EndpointDesc& ep : iface.endpoints) PutEndpointDescriptor(d, ep, number++, high);
}

class FfsTransport : public EndpointTransport {
public:
    explicit FfsTransport(Emulator& emu) : EndpointTransport(emu, Files::kAlwaysOpen, kOutReadSize) {}

    bool Start() override {
        ArmKick();

        Family& family = *m_emu.family;
        m_name = std::string("rig_") + family.Name();
        m_gadget = "/sys/kernel/config/usb_gadget/" + m_name;
        m_mount = "/dev/ffs-" + m_name;
        if (!MakeGadget(family.Ids())) return false;
        if (!MakeDir(m_mount)) return false;
        if (mount(m_name.c_str(), m_mount.c_str(), "functionfs", 0, nullptr) != 0 && errno != EBUSY) {
            std::fprintf(stderr, "rig_chipemu: mount functionfs %s: %s\n", m_mount.c_str(), std::strerror(errno));
            return false;
        }
        m_ep0 = open((m_mount + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
        if (m_ep0 < 0) {
            std::fprintf(stderr, "rig_chipemu: open ep0: %s\n", std::strerror(errno));
            return false;
        }
        InterfaceDesc iface = family.Interface();
        if (!WriteDescriptors(iface)) return false;

        int number = 1;
        for (const EndpointDesc& endpoint : iface.endpoints) {
            std::string path = m_mount + "/ep" + std::to_string(number++);
            int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                std::fprintf(stderr, "rig_chipemu: open %s: %s\n", path.c_str(), std::strerror(errno));
                return false;
            }
            AddEndpoint(endpoint, fd);
        }
        StartThreads();
        m_ep0Thread = std::thread([this] { Ep0(); });

        m_udc = FirstUdc();
        if (m_udc.empty()) {
            std::fprintf(stderr, "rig_chipemu: no UDC (is dummy_hcd loaded?)\n");
            return false;
        }
        return WriteText(m_gadget + "/UDC", m_udc);
    }

    std::string Unplug() override { return WriteText(m_gadget + "/UDC", "\n") ? "ok" : "err unbind"; }
    std::string Replug() override { return WriteText(m_gadget + "/UDC", m_udc) ? "ok" : "err bind"; }

    void Stop() override { WriteText(m_gadget + "/UDC", "\n"); }

private:
    bool MakeGadget(const DeviceIds& ids) {
        const std::string& g = m_gadget;
        if (!MakeDir(g) || !MakeDir(g + "/strings/0x409") || !MakeDir(g + "/configs/c.1") ||
            !MakeDir(g + "/configs/c.1/strings/0x409") || !MakeDir(g + "/functions/ffs." + m_name))
            return false;
        bool ok = WriteText(g + "/idVendor", Hex4(ids.idVendor)) && WriteText(g + "/idProduct", Hex4(ids.idProduct)) &&
                  WriteText(g + "/bcdDevice", Hex4(ids.bcdDevice)) && WriteText(g + "/bcdUSB", Hex4(ids.bcdUSB)) &&
                  WriteText(g + "/bDeviceClass", std::to_string(ids.bDeviceClass)) &&
                  WriteText(g + "/strings/0x409/manufacturer", "wrenline rig") &&
                  WriteText(g + "/strings/0x409/product", ids.product) &&
                  WriteText(g + "/strings/0x409/serialnumber", std::string("RIG") + m_emu.family->Name()) &&
                  WriteText(g + "/configs/c.1/strings/0x409/configuration", "serial") &&
                  WriteText(g + "/configs/c.1/MaxPower", "100");
        if (!ok) return false;
        std::string link = g + "/configs/c.1/ffs." + m_name;
        if (symlink((g + "/functions/ffs." + m_name).c_str(), link.c_str()) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "rig_chipemu: link %s: %s\n", link.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    bool WriteDescriptors(const InterfaceDesc& iface) {
        std::vector<uint8_t> d;
        Put32(&d, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
        Put32(&d, 0);  // length, below
        Put32(&d, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
        uint32_t count = 1 + static_cast<uint32_t>(iface.endpoints.size());
        Put32(&d, count);
        Put32(&d, count);
        PutDescriptors(&d, iface, false);
        PutDescriptors(&d, iface, true);
        Set32(&d, 4, static_cast<uint32_t>(d.size()));
        if (write(m_ep0, d.data(), d.size()) != static_cast<ssize_t>(d.size())) {
            std::fprintf(stderr, "rig_chipemu: descriptors: %s\n", std::strerror(errno));
            return false;
        }
        std::vector<uint8_t> s;
        const char name[] = "rig serial";
        Put32(&s, FUNCTIONFS_STRINGS_MAGIC);
        Put32(&s, 0);
        Put32(&s, 1);  // strings
        Put32(&s, 1);  // languages
        Put16(&s, 0x0409);
        s.insert(s.end(), name, name + sizeof name);
        Set32(&s, 4, static_cast<uint32_t>(s.size()));
        if (write(m_ep0, s.data(), s.size()) != static_cast<ssize_t>(s.size())) {
            std::fprintf(stderr, "rig_chipemu: strings: %s\n", std::strerror(errno));
            return false;
        }
        return true;
    }

    void SetEnabled(bool enabled) {
        {
            std::lock_guard<std::mutex> guard(m_epLock);
            SetEnabledLocked(enabled);
        }
        TellFamily(enabled);
    }

    void Ep0() {
        usb_functionfs_event events[4];
        for (;;) {
            ssize_t n = read(m_ep0, events, sizeof events);
            if (n < 0) {
                // EIDRM: a setup was cancelled (the host gave up on it, or a new event came
                // before its answer); the read after it goes on as usual.
                // EL2HLT: an IN setup was still pending when this read came, so f_fs stalled
                // it and the read after it gets the events. That happens when an answer fails
                // under an unbind (f_fs then leaves the setup pending: no request to queue)
                // and the gadget is bound again: without going on here, no vendor request is
                // answered after a replug.
                if (errno == EL2HLT) std::fprintf(stderr, "rig_chipemu: ep0: a setup left from before an unbind was stalled\n");
                if (errno == EINTR || errno == EAGAIN || errno == EIDRM || errno == EL2HLT) continue;
                std::fprintf(stderr, "rig_chipemu: ep0 read: %s\n", std::strerror(errno));
                return;
            }
            for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
                switch (events[i].type) {
                case FUNCTIONFS_ENABLE:
                    SetEnabled(true);
                    break;
                case FUNCTIONFS_DISABLE:
                case FUNCTIONFS_UNBIND:
                    SetEnabled(false);
                    break;
                case FUNCTIONFS_SETUP:
                    Setup(events[i].u.setup);
                    break;
                default:
                    break;
                }
            }
        }
    }

    void Setup(const usb_ctrlrequest& request) {
        bool in = request.bRequestType & USB_DIR_IN;
        uint16_t length = request.wLength;
        std::vector<uint8_t> out;
        if (!in && length > 0) {
            // Reading the data stage also completes the request; it cannot stall after.
            out.resize(length);
            ssize_t n = read(m_ep0, out.data(), out.size());
            out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
        std::vector<uint8_t> reply;
        bool ok = FamilySetup(request, out, &reply);
        EndSetup(m_ep0, request, ok, std::move(reply));
    }

    std::string m_name;
    std::string m_gadget;
    std::string m_mount;
    std::string m_udc;
    int m_ep0 = -1;
    std::thread m_ep0Thread;
};

}  // namespace

std::unique_ptr<Transport> MakeFfsTransport(Emulator& emu) { return std::make_unique<FfsTransport>(emu); }

}  // namespace rig
