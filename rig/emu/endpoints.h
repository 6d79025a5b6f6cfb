// What the two USB transports (ffs.cpp, gadgetfs.cpp) share: the endpoint threads and
// their bookkeeping, the family's side of a control request, and the descriptors.
//
// EndpointTransport holds one record per endpoint of the family's interface, in its
// order, IN and OUT counted apart (UsbIo's indices). It runs:
//   - a writer per IN endpoint, which sends what In and InAfter queued, one transfer at a
//     time, so that a family never blocks under the emulator's lock on a host that is not
//     reading; a transfer queued InAfter waits until the other endpoint has finished every
//     transfer queued on it before (sent, dropped or cleared);
//   - a reader per OUT endpoint, which hands what the host wrote to Family::Out, stopped
//     and started by ReadOut;
//   - the kicker, which ends a read or write in flight that must end with SIGUSR1 (no
//     SA_RESTART): a read on an OUT endpoint told to stop and, where the files live only
//     while the configuration is set, every call while the endpoints are being closed;
//   - the tick of a family with a period, while enabled.
// A transport gives the records their files (AddEndpoint, or fd set under m_epLock),
// says when the host enables and disables (SetEnabledLocked, TellFamily), and may send a
// transfer its own way (Send).
//
// Locks: m_epLock guards every record and m_enabled; it is taken after the emulator's
// lock, never before, and no thread does I/O with it held.
//
// rig_chipemu's transport lives as long as the program. One made to end (the tests'
// transport over pipes) calls StopThreads in its destructor, before its own members go.
#pragma once

#include "rig/emu/transport.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace rig {

// Little-endian fields of a descriptor or a message to the kernel.
void Put16(std::vector<uint8_t>* v, uint16_t x);
void Put32(std::vector<uint8_t>* v, uint32_t x);

// The names in a directory, without . and .. (empty when it cannot be read).
std::vector<std::string> DirNames(const char* path);

// An endpoint's descriptor at one speed, with its address number: bulk takes 512 at high
// speed, an interrupt endpoint's bInterval (frames at full speed) becomes high speed's
// exponent of microframes.
void PutEndpointDescriptor(std::vector<uint8_t>* d, const EndpointDesc& ep, uint8_t number, bool high);

// Ends a control request on ep0's file, FunctionFS's and gadgetfs's alike: an IN
// request's data (cut to wLength), an OUT request's status stage, or a stall (a call in
// the wrong direction). An OUT request with data is over once its data was read.
void EndSetup(int ep0, const usb_ctrlrequest& request, bool ok, std::vector<uint8_t> reply);

class EndpointTransport : public Transport {
public:
    bool In(int index, std::span<const uint8_t> data) override { return Queue(index, data, -1); }
    bool InAfter(int index, int after, std::span<const uint8_t> data) override;
    size_t InQueued(int index) override;
    void ReadOut(int index, bool on) override;

protected:
    // How the endpoints' files live.
    enum class Files {
        kAlwaysOpen,    // FunctionFS: open from the start; a read waits in the kernel for the enable
        kWhileEnabled,  // gadgetfs: open while the configuration is set, closed at a disconnect
    };

    EndpointTransport(Emulator& emu, Files files, size_t outReadSize)
        : m_emu(emu), m_files(files), m_outReadSize(outReadSize) {}
    ~EndpointTransport() override { StopThreads(); }

    // One queued transfer; after >= 0 holds it until IN endpoint after has finished
    // afterCount transfers (sent, dropped or cleared).
    struct InItem {
        std::vector<uint8_t> data;
        int after = -1;
        uint64_t afterCount = 0;
    };
    // One endpoint's file and thread.
    struct Endpoint {
        EndpointDesc desc;
        int fd = -1;
        bool on = true;     // OUT: the family takes data
        bool inIo = false;  // a read or write is in flight on fd
        pthread_t self{};
        std::deque<InItem> queue;  // IN: what In queued
        uint64_t queued = 0;       // IN: transfers ever queued
        uint64_t done = 0;         // IN: of those, finished
        std::thread thread;
    };

    // Sets up SIGUSR1 (the kick) without SA_RESTART and ignores SIGPIPE; before any thread.
    static void ArmKick();
    // Adds the record of the family's next endpoint (before StartThreads), with its file
    // if it has one already.
    Endpoint& AddEndpoint(const EndpointDesc& desc, int fd = -1);
    // Starts the writers, the readers, the kicker and the family's tick.
    void StartThreads();
    // Ends them (the kicker ends the calls in flight) and waits for them; the files stay
    // open. A transfer in a Send of the transport's own must come to an end.
    void StopThreads();

    // Sends one transfer on an IN endpoint's file and returns once the host has it, or
    // the endpoint was disabled under it (the data goes). One write here.
    virtual void Send(const Endpoint& ep, int fd, const std::vector<uint8_t>& data);

    // Under m_epLock: the host enabled or disabled the endpoints. A disable drops what
    // the IN queues hold (counted finished, so nothing waits on it).
    void SetEnabledLocked(bool enabled);
    // Under m_epLock: whether a read or write is in flight on any endpoint.
    bool AnyInIo() const;
    // Tells the family (under the emulator's lock), after SetEnabledLocked.
    void TellFamily(bool enabled);
    // The family's answer to a vendor or class request; false stalls it (the stall order
    // included).
    bool FamilySetup(const usb_ctrlrequest& request, std::span<const uint8_t> out, std::vector<uint8_t>* reply);

    Emulator& m_emu;
    std::mutex m_epLock;  // taken after m_emu.lock, never before
    std::condition_variable m_epCv;
    bool m_enabled = false;
    std::vector<std::unique_ptr<Endpoint>> m_in;
    std::vector<std::unique_ptr<Endpoint>> m_out;

private:
    bool Due(const InItem& item) const { return item.after < 0 || m_in[item.after]->done >= item.afterCount; }
    bool Queue(int index, std::span<const uint8_t> data, int after);
    bool Stopping(const Endpoint& ep, bool out) const;
    void Writer(Endpoint& ep);
    void Reader(int index, Endpoint& ep);
    void Kicker();
    void Ticker();

    const Files m_files;
    const size_t m_outReadSize;
    bool m_quit = false;  // under m_epLock: StopThreads
    std::thread m_kicker;
    std::thread m_tickThread;
};

}  // namespace rig
