// A fake of the adapters' watch (adapter_watch.h): the test says which adapter a path is,
// which adapters are present, and announces adds and removals; the waiter hears them
// through a descriptor, as it hears udev.
#pragma once

#include "platform/host/adapter_watch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

namespace wltest {

// The test's thread changes the maps while a waiter on another thread reads them, so one lock
// guards the maps, the current listener and its queue. The two counters are atomic, so a test can
// poll them without the lock.
class FakeAdapterWatch final : public wl::AdapterWatch {
public:
    // An adapter with the serial number serial at the tty name, opened through node.
    static wl::AdapterInfo Adapter(const std::string& name, const std::string& node, const std::string& serial,
                                   bool settled = true) {
        wl::AdapterInfo a;
        a.name = name;
        a.node = node;
        a.driver = "ftdi_sio";
        a.bus = "usb";
        a.vendorId = "0403";
        a.productId = "6001";
        a.product = "FT232R USB UART";
        a.serial = serial;
        a.interface = "00";
        a.usbPort = "1-2";
        a.settled = settled;
        return a;
    }

    // Kept apart from the adapters present: a path can be identified while its adapter isn't
    // plugged in.
    void Identifies(const std::string& path, const wl::AdapterInfo& adapter) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_identities[path] = adapter;
    }
    // An adapter already at that tty name is replaced. Without the announcement it is only found
    // by looking, as one that came back before the waiter began to listen.
    void Plug(const wl::AdapterInfo& adapter, bool announce = true) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_present[adapter.name] = adapter;
        if (announce) AnnounceLocked({true, adapter});
    }
    void Unplug(const std::string& name, bool announce = true) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_present.erase(name);
        // A removal carries nothing but the tty name, and the rest of the event keeps its
        // defaults.
        wl::AdapterEvent event;
        event.adapter.name = name;
        if (announce) AnnounceLocked(event);
    }
    // Listenings open now, and announcements the listeners have taken in all.
    int Listening() const { return m_listening.load(); }
    int Taken() const { return m_taken.load(); }

    std::optional<wl::AdapterInfo> Identify(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_identities.find(path);
        if (it == m_identities.end()) return std::nullopt;
        return it->second;
    }
    std::optional<wl::AdapterInfo> Look(const std::string& name) override {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_present.find(name);
        if (it == m_present.end()) return std::nullopt;
        return it->second;
    }
    std::vector<wl::AdapterInfo> Present() override {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<wl::AdapterInfo> present;
        for (const auto& entry : m_present) present.push_back(entry.second);
        return present;
    }
    std::unique_ptr<wl::AdapterEvents> Listen() override { return std::make_unique<Events>(*this); }

private:
    class Events final : public wl::AdapterEvents {
    public:
        // Non-blocking, so that taking with nothing queued returns at once instead of hanging with
        // the lock held.
        explicit Events(FakeAdapterWatch& watch) : m_watch(watch), m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
            std::lock_guard<std::mutex> guard(m_watch.m_lock);
            // There is one listener slot: a newer listener takes the place of the older, which
            // then hears nothing more.
            m_watch.m_listener = this;
            ++m_watch.m_listening;
        }
        ~Events() override {
            std::lock_guard<std::mutex> guard(m_watch.m_lock);
            // Cleared only if it still points here, so that the end of an older listener doesn't
            // cut off a newer one.
            if (m_watch.m_listener == this) m_watch.m_listener = nullptr;
            --m_watch.m_listening;
            close(m_fd);
        }
        int Fd() const override { return m_fd; }
        std::vector<wl::AdapterEvent> Take() override {
            std::lock_guard<std::mutex> guard(m_watch.m_lock);
            // One read sets the descriptor's count back to zero, however many events were pushed.
            // The queue is emptied under the same lock, so the descriptor is readable just while
            // events wait.
            eventfd_t ignored = 0;
            (void)eventfd_read(m_fd, &ignored);
            std::vector<wl::AdapterEvent> taken(m_queue.begin(), m_queue.end());
            m_watch.m_taken += static_cast<int>(taken.size());
            m_queue.clear();
            return taken;
        }
        // Called with the watch's lock already held; taking it here would deadlock, as the mutex
        // isn't recursive.
        void Push(const wl::AdapterEvent& event) {
            m_queue.push_back(event);
            (void)eventfd_write(m_fd, 1);
        }

    private:
        // A reference, so the watch must outlive each listening it hands out.
        FakeAdapterWatch& m_watch;
        int m_fd;
        std::deque<wl::AdapterEvent> m_queue;
    };

    void AnnounceLocked(const wl::AdapterEvent& event) {
        // With nobody listening the event is dropped, not kept for later; the map of present
        // adapters still shows the change.
        if (m_listener) m_listener->Push(event);
    }

    std::mutex m_lock;
    std::map<std::string, wl::AdapterInfo> m_identities;
    std::map<std::string, wl::AdapterInfo> m_present;
    Events* m_listener = nullptr;
    std::atomic<int> m_listening{0};
    std::atomic<int> m_taken{0};
};

}  // namespace wltest
