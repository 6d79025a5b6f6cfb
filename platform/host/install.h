// The host's ports at start: every host serial port with a driver behind it, then the
// bindings of CE names to host devices from the environment. Start-up calls this after
// InstallVirtualBoard (virtual/install.h), so a binding replaces a virtual device.
//
// WRENLINE_PORTS holds bindings separated by commas, each a CE device name, "=" and a host
// device or a URL: "COM2:=/dev/ttyUSB0,COM1:=/dev/ttyS0". The device is a path (a
// /dev/serial/by-id link names one adapter whatever node it gets) or an adapter by its USB
// ids, "usb:VID:PID[:SERIAL]" ("COM2:=usb:0403:6001:A10K1234"), found at each open. A URL
// ("COM2:=rfc2217://rack3:2001") names by its scheme a maker that some room registered in
// the device table (RegisterPortScheme, platform/core/device.h; the network ports register
// "rfc2217" and "tcp"). A binding replaces the device of that name (the virtual modem for
// "COM2:") or adds one. A malformed binding, or one whose scheme nobody serves, is reported
// once on the debugger output and left out; nothing here stops the program.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wl {

class AdapterWatch;

// Registers every host serial port with a driver behind it (under its path,
// "/dev/ttyUSB0"), then applies WRENLINE_PORTS. Called once by start-up, before anything
// opens a device. Returns the line reported for each malformed binding (without its line
// end), so that start-up can show it where the user looks.
// watch says what each adapter is and when one comes back (null: the host's sysfs and the
// kernel's announcements; the program gives udev's).
std::vector<std::wstring> InstallHostPorts(std::shared_ptr<AdapterWatch> watch = nullptr);

struct PortBinding {
    std::wstring m_strName;
    std::string m_strPath;
};

// Splits a WRENLINE_PORTS text into its bindings, in order. A well-formed binding is a CE
// device name (three capital letters, a digit and a colon), "=" and a target, with spaces
// allowed around either: an absolute host path, a "usb:VID:PID[:SERIAL]" (ids of four hex
// digits) or a URL (UrlScheme below); empty items between commas are skipped. The text of
// each malformed binding goes to malformed as it stood.
void ParsePortBindings(std::string_view text, std::vector<PortBinding>* bindings,
                       std::vector<std::string>* malformed);

// The scheme of a target that is a URL: lower-case letters and digits, starting with a
// letter, then "://" and at least one more character, none of them a control character.
// Empty when the target is not a URL.
std::string_view UrlScheme(std::string_view target);

}  // namespace wl
