// rig_lines's main: GoogleTest's flags, then --family, --tty and --control.
#include "rig.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <iostream>

namespace rigtest {

Options g_options;

const Options& TheOptions() { return g_options; }
void SetTty(const std::string& tty) { g_options.tty = tty; }

}  // namespace rigtest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--family") rigtest::g_options.family = argv[i + 1];
        else if (flag == "--tty") rigtest::g_options.tty = argv[i + 1];
        else if (flag == "--control") rigtest::g_options.control = argv[i + 1];
        else {
            std::cerr << "rig_lines: unknown flag " << flag << "\n";
            return 2;
        }
    }
    if (rigtest::g_options.family.empty() || rigtest::g_options.tty.empty() || rigtest::g_options.control.empty()) {
        std::cerr << "usage: rig_lines [gtest flags] --family NAME --tty PATH --control SOCKET\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}

// GoogleTest's streaming listener (never enabled here) resolves host names; glibc's
// resolver in a static program wants glibc's shared libraries at run time, and the link
// warns. The guest has no network, so the name lookup it would reach fails at once.
extern "C" int getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo**) { return EAI_FAIL; }
extern "C" void freeaddrinfo(struct addrinfo*) {}
