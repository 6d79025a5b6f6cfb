// The FunctionFS transport: a configfs gadget with one FunctionFS function, bound to the
// first UDC (dummy_hcd's), its ep0 events, and one thread per endpoint.
//
// ep0's thread reads the function's events and answers the vendor and class requests
// through the family. Each OUT endpoint has a reader thread, stopped and started by
// ReadOut: a read in flight when the family stops reading is ended by a signal (f_fs
// dequeues an interrupted request and still returns what had already arrived, so no byte
// is lost). Each IN endpoint has a writer thread that sends what In queued, so a family
// never blocks under the emulator's lock on a host that is not reading.
#if !defined(__linux__)
#error "FunctionFS is Linux only"
#endif

#include "rig/emu/transport.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <thread>

namespace rig {

namespace {

using namespace std::chrono_literals;

// Transfers a writer keeps for a host that does not read (a closed port): a chip's FIFO is
// bounded too; the oldest go first.
constexpr size_t kInQueueLimit = 64;
constexpr size_t kOutReadSize = 512;

void Put16(std::vector<uint8_t>* v, uint16_t x) {
    v->push_back(x & 0xff);
    v->push_back(x >> 8);
}
void Put32(std::vector<uint8_t>* v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v->push_back((x >> (8 * i)) & 0xff);
}
void Set32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) (*v)[at + i] = (x >> (8 * i)) & 0xff;
}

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

std::string FirstUdc() {
    DIR* dir = opendir("/sys/class/udc");
    if (!dir) return "";
    std::string name;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        name = e->d_name;
        break;
    }
    closedir(dir);
    return name;
}

void OnKick(int) {}

// The interface and endpoint descriptors at one speed.
void PutDescriptors(std::vector<uint8_t>* d, const InterfaceDesc& iface, bool high) {
    const uint8_t interface[9] = {9, USB_DT_INTERFACE, 0, 0, static_cast<uint8_t>(iface.endpoints.size()),
                                  iface.bInterfaceClass, iface.bInterfaceSubClass, iface.bInterfaceProtocol, 1};
    d->insert(d->end(), interface, interface + 9);
    uint8_t number = 1;
    for (const EndpointDesc& ep : iface.endpoints) {
        uint16_t size = ep.maxPacket;
        uint8_t interval = ep.interval;
        if (high && ep.type == USB_ENDPOINT_XFER_BULK) size = 512;
        if (high && ep.type == USB_ENDPOINT_XFER_INT) {
            // High speed counts 2^(bInterval-1) microframes of 125 us.
            uint8_t exp = 1;
            while (exp < 16 && (1u << (exp - 1)) < 8u * ep.interval) ++exp;
            interval = exp;
        }
        d->push_back(USB_DT_ENDPOINT_SIZE);
        d->push_back(USB_DT_ENDPOINT);
        d->push_back(static_cast<uint8_t>(number++ | (ep.in ? USB_DIR_IN : USB_DIR_OUT)));
        d->push_back(ep.type);
        Put16(d, size);
        d->push_back(interval);
    }
}

class FfsTransport : public Transport {
public:
    explicit FfsTransport(Emulator& emu) : m_emu(emu) {}

    bool Start() override {
        struct sigaction sa {};
        sa.sa_handler = OnKick;  // no SA_RESTART: the signal ends a blocked read
        sigaction(SIGUSR1, &sa, nullptr);
        signal(SIGPIPE, SIG_IGN);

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
            if (endpoint.in) {
                auto ep = std::make_unique<InEp>();
                ep->fd = fd;
                m_in.push_back(std::move(ep));
            } else {
                auto ep = std::make_unique<OutEp>();
                ep->fd = fd;
                m_out.push_back(std::move(ep));
            }
        }
        for (size_t i = 0; i < m_in.size(); ++i) m_in[i]->thread = std::thread([this, i] { Writer(*m_in[i]); });
        for (size_t i = 0; i < m_out.size(); ++i)
            m_out[i]->thread = std::thread([this, i] { Reader(static_cast<int>(i), *m_out[i]); });
        m_kicker = std::thread([this] { Kicker(); });
        m_ep0Thread = std::thread([this] { Ep0(); });
        if (family.PeriodMs() > 0) m_tickThread = std::thread([this] { Ticker(); });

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

    bool In(int index, std::span<const uint8_t> data) override { return Queue(index, data, -1); }

    bool InAfter(int index, int after, std::span<const uint8_t> data) override {
        if (after < 0 || after >= static_cast<int>(m_in.size())) return false;
        return Queue(index, data, after);
    }

    size_t InQueued(int index) override {
        if (index < 0 || index >= static_cast<int>(m_in.size())) return 0;
        std::lock_guard<std::mutex> guard(m_epLock);
        return m_in[index]->queue.size();
    }

    void ReadOut(int index, bool on) override {
        if (index < 0 || index >= static_cast<int>(m_out.size())) return;
        std::unique_lock<std::mutex> lock(m_epLock);
        auto& ep = *m_out[index];
        ep.on = on;
        m_epCv.notify_all();
        // A stop is in force once the read in flight has ended (the kicker ends it), so
        // bytes the host writes after the chip began to hold are not taken by a read that
        // began before. The reader leaves m_epLock before it hands on what it read.
        if (!on) m_epCv.wait_for(lock, 1s, [&] { return !ep.inRead; });
    }

private:
    // One queued transfer; after >= 0 holds it until IN endpoint after has finished
    // afterCount transfers (sent, dropped or cleared).
    struct InItem {
        std::vector<uint8_t> data;
        int after = -1;
        uint64_t afterCount = 0;
    };
    struct InEp {
        int fd = -1;
        std::deque<InItem> queue;
        uint64_t queued = 0;  // transfers ever queued
        uint64_t done = 0;    // of those, finished
        std::thread thread;
    };
    struct OutEp {
        int fd = -1;
        bool on = true;
        bool inRead = false;
        pthread_t self{};
        std::thread thread;
    };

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
            m_enabled = enabled;
            if (!enabled)
                for (auto& ep : m_in) {
                    ep->done += ep->queue.size();
                    ep->queue.clear();
                }
            m_epCv.notify_all();
        }
        std::lock_guard<std::mutex> guard(m_emu.lock);
        if (enabled) m_emu.family->Enabled();
        else m_emu.family->Disabled();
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
        bool ok;
        {
            std::lock_guard<std::mutex> guard(m_emu.lock);
            ok = !m_emu.uart.TakeStall() && m_emu.family->Setup(request, out, &reply);
        }
        if (in) {
            if (!ok) {
                (void)!read(m_ep0, nullptr, 0);  // the wrong direction stalls
                return;
            }
            if (reply.size() > length) reply.resize(length);
            (void)!write(m_ep0, reply.data(), reply.size());
        } else if (length == 0) {
            if (ok) (void)!read(m_ep0, nullptr, 0);  // the status stage
            else (void)!write(m_ep0, nullptr, 0);
        }
    }

    void Writer(InEp& ep) {
        for (;;) {
            std::vector<uint8_t> data;
            {
                std::unique_lock<std::mutex> lock(m_epLock);
                m_epCv.wait(lock, [&] { return m_enabled && !ep.queue.empty() && Due(ep.queue.front()); });
                data = std::move(ep.queue.front().data);
                ep.queue.pop_front();
            }
            // Blocks until the host takes it; fails (and the data goes) on a disable.
            (void)!write(ep.fd, data.data(), data.size());
            std::lock_guard<std::mutex> guard(m_epLock);
            ++ep.done;
            m_epCv.notify_all();
        }
    }

    bool Due(const InItem& item) const { return item.after < 0 || m_in[item.after]->done >= item.afterCount; }

    bool Queue(int index, std::span<const uint8_t> data, int after) {
        if (index < 0 || index >= static_cast<int>(m_in.size())) return false;
        std::lock_guard<std::mutex> guard(m_epLock);
        if (!m_enabled) return false;
        InEp& ep = *m_in[index];
        if (ep.queue.size() >= kInQueueLimit) {
            ep.queue.pop_front();
            ++ep.done;
        }
        uint64_t afterCount = after >= 0 ? m_in[after]->queued : 0;
        ep.queue.push_back(InItem{std::vector<uint8_t>(data.begin(), data.end()), after, afterCount});
        ++ep.queued;
        m_epCv.notify_all();
        return true;
    }

    void Reader(int index, OutEp& ep) {
        {
            std::lock_guard<std::mutex> guard(m_epLock);
            ep.self = pthread_self();
        }
        std::vector<uint8_t> buffer(kOutReadSize);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_epLock);
                m_epCv.wait(lock, [&] { return ep.on; });
                ep.inRead = true;
            }
            ssize_t n = read(ep.fd, buffer.data(), buffer.size());
            int err = errno;
            {
                std::lock_guard<std::mutex> guard(m_epLock);
                ep.inRead = false;
                m_epCv.notify_all();
            }
            if (n > 0) {
                std::lock_guard<std::mutex> guard(m_emu.lock);
                m_emu.family->Out(index, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            } else if (n < 0 && err != EINTR) {
                // Not enabled yet, or disabled under the read: wait for the host to enable.
                std::unique_lock<std::mutex> lock(m_epLock);
                m_epCv.wait_for(lock, 50ms, [&] { return m_enabled; });
            }
        }
    }

    // Ends a read in flight on an OUT endpoint that was told to stop. A signal that came
    // just before the read began is lost, so it is sent again until the read has ended.
    void Kicker() {
        std::unique_lock<std::mutex> lock(m_epLock);
        for (;;) {
            bool pending = false;
            for (auto& ep : m_out) {
                if (!ep->on && ep->inRead) {
                    pthread_kill(ep->self, SIGUSR1);
                    pending = true;
                }
            }
            if (pending) m_epCv.wait_for(lock, 5ms);
            else m_epCv.wait(lock);
        }
    }

    void Ticker() {
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_epLock);
                m_epCv.wait(lock, [&] { return m_enabled; });
            }
            int ms;
            {
                std::lock_guard<std::mutex> guard(m_emu.lock);
                ms = m_emu.family->PeriodMs();  // the driver may set a new latency
            }
            auto period = std::chrono::milliseconds(ms > 0 ? ms : 1);
            next += period;
            auto now = std::chrono::steady_clock::now();
            if (now > next + 10 * period) next = now;  // after a long disable
            std::this_thread::sleep_until(next);
            std::lock_guard<std::mutex> guard(m_emu.lock);
            m_emu.family->Tick();
        }
    }

    Emulator& m_emu;
    std::string m_name;
    std::string m_gadget;
    std::string m_mount;
    std::string m_udc;
    int m_ep0 = -1;
    std::mutex m_epLock;  // taken after m_emu.lock, never before
    std::condition_variable m_epCv;
    bool m_enabled = false;
    std::vector<std::unique_ptr<InEp>> m_in;
    std::vector<std::unique_ptr<OutEp>> m_out;
    std::thread m_ep0Thread;
    std::thread m_kicker;
    std::thread m_tickThread;
};

}  // namespace

std::unique_ptr<Transport> MakeFfsTransport(Emulator& emu) { return std::make_unique<FfsTransport>(emu); }

}  // namespace rig
