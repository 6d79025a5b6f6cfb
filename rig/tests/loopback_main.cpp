// rig_loopback PATH [--control SOCKET]: the loopback self-test on a port. With --control
// it first wires the emulator behind the port as a loopback plug. Exits 0 when nothing
// failed.
#include "rig.h"
#include "selftest/loopback.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--control")) {
        std::cerr << "usage: rig_loopback PATH [--control SOCKET]\n";
        return 2;
    }
    if (argc == 4) {
        rigtest::Control control;
        if (!control.Connect(argv[3])) {
            std::cerr << "rig_loopback: no control socket " << argv[3] << "\n";
            return 2;
        }
        std::string answer = control.Order("loopback 1");
        if (answer != "ok") {
            std::cerr << "rig_loopback: loopback 1: " << answer << "\n";
            return 2;
        }
    }
    wl::selftest::SLoopbackReport report = wl::selftest::RunLoopback(argv[1]);
    wl::selftest::PrintReport(argv[1], report, std::cout);
    return report.ExitCode();
}
