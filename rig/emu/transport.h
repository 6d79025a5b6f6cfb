// What rig_chipemu's parts share: the emulator (its one lock, the Uart, the family) and
// the transport interface the control channel drives.
//
// The lock is taken by every thread that calls into the family or the Uart: the ep0 and
// OUT endpoint threads of the transport, its tick thread, the control channel. A
// transport's own I/O (reads, writes, binding the UDC) is done without it, since an
// unbind makes the ep0 thread take it.
#pragma once

#include "rig/emu/emu.h"

#include <memory>
#include <mutex>
#include <string>

namespace rig {

struct Emulator {
    std::mutex lock;
    Uart uart;
    std::unique_ptr<Family> family;
};

class Transport : public UsbIo {
public:
    // Sets up the gadget and binds it; false (with a message on stderr) when it cannot.
    virtual bool Start() = 0;
    // Unbinds and binds the UDC again (the orders unplug and replug). Called without the lock.
    virtual std::string Unplug() = 0;
    virtual std::string Replug() = 0;
    // Unbinds and removes the gadget.
    virtual void Stop() = 0;
    // Returns once the control requests the host has already made are served, so that an
    // order's answer includes them. FunctionFS holds the host's transfer until its status
    // stage; gadgetfs ends an OUT request with data before the family has seen it.
    virtual void Sync() {}
};

// FunctionFS over configfs (ffs.cpp): every family whose interface carries no
// class-specific descriptors.
std::unique_ptr<Transport> MakeFfsTransport(Emulator& emu);
// gadgetfs (gadgetfs.cpp, for CDC-ACM, whose functional descriptors FunctionFS refuses).
// A build without that file has a stand-in that returns nullptr.
std::unique_ptr<Transport> MakeGadgetfsTransport(Emulator& emu);

// No USB at all (serial8250.cpp): the port is QEMU's own 16550 and the far end another
// QEMU UART joined to it; nullptr for any other family.
std::unique_ptr<Transport> MakeQemuUartTransport(Emulator& emu);

// The transport a family needs: gadgetfs when its interface has class descriptors.
std::unique_ptr<Transport> MakeTransport(Emulator& emu);

// Serves the orders on a Unix stream socket at path until the program ends (control.cpp).
bool StartControl(const std::string& path, Emulator& emu, Transport& transport);

}  // namespace rig
