// What rig_lines's tests share: the command line (--family, --tty, --control) and a
// client of the emulator's control channel.
#pragma once

#include <chrono>
#include <string>

namespace rigtest {

struct Options {
    std::string family;   // "ftdi"
    std::string tty;      // "/dev/ttyUSB0"
    std::string control;  // "/run/ftdi.sock"
};
const Options& TheOptions();
// The chip's tty after a test unplugged and replugged it (it may come back under another
// name); the tests after that one open it.
void SetTty(const std::string& tty);

// One value of the emulator's "state" answer ("baud" from "ok dtr=1 ... baud=115200");
// empty when the answer has no such word.
std::string StateValue(const std::string& state, const std::string& key);

// One connection to the emulator's control socket; Order sends a line and returns the
// answer line ("ok ...", "err ..."), or "err <why>" when the socket fails.
class Control {
public:
    Control() = default;
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    // path is the Unix socket's, or "tcp:ADDRESS:PORT" (numeric IPv4) for the emulator's
    // TCP control (rig_chipemu --control tcp:PORT) reached from outside the guest.
    bool Connect(const std::string& path);
    std::string Order(const std::string& line);
    // Asks for the "state" again until it has key=value, for at most `bound`: a control
    // request's data reaches the chip's emulator as its host call returns, and the
    // emulator takes it up on its own thread, so the state can lag the call by a moment.
    // The last answer is left in *last.
    bool AwaitState(const std::string& key, const std::string& value, std::chrono::milliseconds bound,
                    std::string* last);

private:
    int m_fd = -1;
    std::string m_pending;
};

}  // namespace rigtest
