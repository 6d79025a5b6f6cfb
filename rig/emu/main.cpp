// rig_chipemu FAMILY --control SOCKET [--control tcp:PORT]: one emulated USB serial chip
// over dummy_hcd, its far end driven through the control socket (each --control given is
// served; "tcp:PORT" is a TCP port, control.cpp). Prints "ready" once the gadget is bound.
#include "rig/emu/transport.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace rig {

// The stand-in while gadgetfs.cpp is not in the build: no family can use gadgetfs.
__attribute__((weak)) std::unique_ptr<Transport> MakeGadgetfsTransport(Emulator&) { return nullptr; }

std::unique_ptr<Transport> MakeTransport(Emulator& emu) {
    if (std::strcmp(emu.family->Name(), "serial8250") == 0) return MakeQemuUartTransport(emu);
    if (!emu.family->Interface().classDescriptors.empty()) return MakeGadgetfsTransport(emu);
    return MakeFfsTransport(emu);
}

}  // namespace rig

int main(int argc, char** argv) {
    std::string name;
    std::vector<std::string> controls;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--control") == 0 && i + 1 < argc) controls.push_back(argv[++i]);
        else if (argv[i][0] != '-' && name.empty()) name = argv[i];
        else name.clear(), i = argc;
    }
    if (name.empty() || controls.empty()) {
        std::fprintf(stderr, "usage: rig_chipemu FAMILY --control SOCKET|tcp:PORT ...\n");
        return 2;
    }
    static rig::Emulator emu;  // lives as long as the threads that use it
    emu.family = rig::MakeFamily(name);
    if (!emu.family) {
        std::fprintf(stderr, "rig_chipemu: no family %s\n", name.c_str());
        return 2;
    }
    std::unique_ptr<rig::Transport> transport = rig::MakeTransport(emu);
    if (!transport) {
        std::fprintf(stderr, "rig_chipemu: no transport for %s (gadgetfs not built)\n", name.c_str());
        return 2;
    }
    emu.family->Bind(transport.get(), &emu.uart);
    emu.uart.Attach(emu.family.get());
    for (const std::string& control : controls)
        if (!rig::StartControl(control, emu, *transport)) return 1;
    if (!transport->Start()) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}
