// The endpoint threads and bookkeeping the FunctionFS and gadgetfs transports share
// (endpoints.h).
#if !defined(__linux__)
#error "the USB transports are Linux only"
#endif

#include "rig/emu/endpoints.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace rig {

namespace {

using namespace std::chrono_literals;

// Transfers a writer keeps for a host that does not read (a closed port): a chip's FIFO is
// bounded too; the oldest go first.
constexpr size_t kInQueueLimit = 64;

void OnKick(int) {}

}  // namespace

void Put16(std::vector<uint8_t>* v, uint16_t x) {
    v->push_back(x & 0xff);
    v->push_back(x >> 8);
}

void Put32(std::vector<uint8_t>* v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v->push_back((x >> (8 * i)) & 0xff);
}

std::vector<std::string> DirNames(const char* path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path);
    if (!dir) return names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(dir);
    return names;
}

void PutEndpointDescriptor(std::vector<uint8_t>* d, const EndpointDesc& ep, uint8_t number, bool high) {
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
    d->push_back(static_cast<uint8_t>(number | (ep.in ? USB_DIR_IN : USB_DIR_OUT)));
    d->push_back(ep.type);
    Put16(d, size);
    d->push_back(interval);
}

void EndSetup(int ep0, const usb_ctrlrequest& request, bool ok, std::vector<uint8_t> reply) {
    bool in = request.bRequestType & USB_DIR_IN;
    if (in) {
        if (!ok) {
            (void)!read(ep0, nullptr, 0);  // the wrong direction stalls
            return;
        }
        if (reply.size() > request.wLength) reply.resize(request.wLength);
        (void)!write(ep0, reply.data(), reply.size());
    } else if (request.wLength == 0) {
        if (ok) (void)!read(ep0, nullptr, 0);  // the status stage
        else (void)!write(ep0, nullptr, 0);
    }
}

void EndpointTransport::ArmKick() {
    struct sigaction sa {};
    sa.sa_handler = OnKick;  // no SA_RESTART: the signal ends a blocked read or write
    sigaction(SIGUSR1, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

EndpointTransport::Endpoint& EndpointTransport::AddEndpoint(const EndpointDesc& desc, int fd) {
    auto ep = std::make_unique<Endpoint>();
    ep->desc = desc;
    ep->fd = fd;
    auto& list = desc.in ? m_in : m_out;
    list.push_back(std::move(ep));
    return *list.back();
}

void EndpointTransport::StartThreads() {
    for (size_t i = 0; i < m_in.size(); ++i) m_in[i]->thread = std::thread([this, i] { Writer(*m_in[i]); });
    for (size_t i = 0; i < m_out.size(); ++i)
        m_out[i]->thread = std::thread([this, i] { Reader(static_cast<int>(i), *m_out[i]); });
    m_kicker = std::thread([this] { Kicker(); });
    if (m_emu.family->PeriodMs() > 0) m_tickThread = std::thread([this] { Ticker(); });
}

void EndpointTransport::StopThreads() {
    {
        std::lock_guard<std::mutex> guard(m_epLock);
        m_quit = true;
        m_epCv.notify_all();
    }
    for (auto* list : {&m_in, &m_out})
        for (auto& ep : *list)
            if (ep->thread.joinable()) ep->thread.join();
    if (m_tickThread.joinable()) m_tickThread.join();
    if (m_kicker.joinable()) m_kicker.join();
}

bool EndpointTransport::InAfter(int index, int after, std::span<const uint8_t> data) {
    if (after < 0 || after >= static_cast<int>(m_in.size())) return false;
    return Queue(index, data, after);
}

size_t EndpointTransport::InQueued(int index) {
    if (index < 0 || index >= static_cast<int>(m_in.size())) return 0;
    std::lock_guard<std::mutex> guard(m_epLock);
    return m_in[index]->queue.size();
}

void EndpointTransport::ReadOut(int index, bool on) {
    if (index < 0 || index >= static_cast<int>(m_out.size())) return;
    std::unique_lock<std::mutex> lock(m_epLock);
    Endpoint& ep = *m_out[index];
    ep.on = on;
    m_epCv.notify_all();
    // A stop is in force once the read in flight has ended (the kicker ends it), so
    // bytes the host writes after the chip began to hold are not taken by a read that
    // began before. The reader leaves m_epLock before it hands on what it read.
    if (!on) m_epCv.wait_for(lock, 1s, [&] { return !ep.inIo; });
}

bool EndpointTransport::Queue(int index, std::span<const uint8_t> data, int after) {
    if (index < 0 || index >= static_cast<int>(m_in.size())) return false;
    std::lock_guard<std::mutex> guard(m_epLock);
    if (!m_enabled) return false;
    Endpoint& ep = *m_in[index];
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

void EndpointTransport::SetEnabledLocked(bool enabled) {
    m_enabled = enabled;
    if (!enabled)
        for (auto& ep : m_in) {
            ep->done += ep->queue.size();
            ep->queue.clear();
        }
    m_epCv.notify_all();
}

void EndpointTransport::TellFamily(bool enabled) {
    std::lock_guard<std::mutex> guard(m_emu.lock);
    if (enabled) m_emu.family->Enabled();
    else m_emu.family->Disabled();
}

bool EndpointTransport::FamilySetup(const usb_ctrlrequest& request, std::span<const uint8_t> out,
                                    std::vector<uint8_t>* reply) {
    std::lock_guard<std::mutex> guard(m_emu.lock);
    return !m_emu.uart.TakeStall() && m_emu.family->Setup(request, out, reply);
}

void EndpointTransport::Send(const Endpoint&, int fd, const std::vector<uint8_t>& data) {
    (void)!write(fd, data.data(), data.size());
}

void EndpointTransport::Writer(Endpoint& ep) {
    {
        std::lock_guard<std::mutex> guard(m_epLock);
        ep.self = pthread_self();
    }
    for (;;) {
        std::vector<uint8_t> data;
        int fd;
        {
            std::unique_lock<std::mutex> lock(m_epLock);
            m_epCv.wait(lock, [&] {
                return m_quit || (m_enabled && ep.fd >= 0 && !ep.queue.empty() && Due(ep.queue.front()));
            });
            if (m_quit) return;
            data = std::move(ep.queue.front().data);
            ep.queue.pop_front();
            fd = ep.fd;
            ep.inIo = true;
        }
        // Blocks until the host takes it; fails (and the data goes) on a disable.
        Send(ep, fd, data);
        std::lock_guard<std::mutex> guard(m_epLock);
        ep.inIo = false;
        ++ep.done;
        m_epCv.notify_all();
    }
}

void EndpointTransport::Reader(int index, Endpoint& ep) {
    {
        std::lock_guard<std::mutex> guard(m_epLock);
        ep.self = pthread_self();
    }
    const bool whileEnabled = m_files == Files::kWhileEnabled;
    std::vector<uint8_t> buffer(m_outReadSize);
    for (;;) {
        int fd;
        {
            std::unique_lock<std::mutex> lock(m_epLock);
            m_epCv.wait(lock, [&] { return m_quit || (ep.on && (!whileEnabled || (m_enabled && ep.fd >= 0))); });
            if (m_quit) return;
            fd = ep.fd;
            ep.inIo = true;
        }
        ssize_t n = read(fd, buffer.data(), buffer.size());
        int err = errno;
        {
            std::lock_guard<std::mutex> guard(m_epLock);
            ep.inIo = false;
            m_epCv.notify_all();
        }
        if (n > 0) {
            std::lock_guard<std::mutex> guard(m_emu.lock);
            m_emu.family->Out(index, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
        } else if (n < 0 && err != EINTR) {
            // An open file: not enabled yet, or disabled under the read: wait for the host to
            // enable. A file of the configuration: the host went away under the read: wait
            // for the disable (the wait above then holds until the next configuration).
            std::unique_lock<std::mutex> lock(m_epLock);
            m_epCv.wait_for(lock, 50ms, [&] { return m_enabled != whileEnabled; });
        }
    }
}

// Whether the call in flight on this endpoint must end: an OUT endpoint told to stop,
// every endpoint while files of the configuration are to be closed, and every one when
// the threads are to end.
bool EndpointTransport::Stopping(const Endpoint& ep, bool out) const {
    return m_quit || (m_files == Files::kWhileEnabled && !m_enabled) || (out && !ep.on);
}

bool EndpointTransport::AnyInIo() const {
    for (const auto* list : {&m_in, &m_out})
        for (const auto& ep : *list)
            if (ep->inIo) return true;
    return false;
}

// A signal that came just before the call began is lost, so it is sent again until the
// call has ended.
void EndpointTransport::Kicker() {
    std::unique_lock<std::mutex> lock(m_epLock);
    for (;;) {
        bool pending = false;
        for (auto* list : {&m_in, &m_out}) {
            for (auto& ep : *list) {
                if (ep->inIo && Stopping(*ep, list == &m_out)) {
                    pthread_kill(ep->self, SIGUSR1);
                    pending = true;
                }
            }
        }
        if (m_quit && !pending) return;  // nothing is left in flight
        if (pending) m_epCv.wait_for(lock, 5ms);
        else m_epCv.wait(lock);
    }
}

void EndpointTransport::Ticker() {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_epLock);
            m_epCv.wait(lock, [&] { return m_quit || m_enabled; });
            if (m_quit) return;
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

}  // namespace rig
