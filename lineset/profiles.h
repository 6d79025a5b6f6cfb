// Profiles: a named set of the port, the device bound to it, the line settings and the
// reconnect choice, saved in the user's configuration folder and loaded at start
// (--profile NAME) or from the line window.
//
// Principles of operation: each profile is one settings file of its own,
// <ProfileFolder()>/NAME.conf, written through Qt's settings (ini form) and read back
// whole before anything of it is used. A file carries its version; one that cannot be
// read, lacks a key, holds a value the settings do not take, or comes from a newer
// version is refused with its reason and nothing of it is used. Any thread, one call at
// a time per profile; the header carries no Qt.
#pragma once

#include "link/line_settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace wl::lineset {

struct SProfile {
    std::wstring m_strPort;     // as the "port" menu lists it: "COM2:", "/dev/ttyUSB0"
    std::wstring m_strBinding;  // the host device bound to a board name; empty for none
    SLineSettings m_settings;
    bool m_bReconnect = false;  // reopen the adapter when it comes back after a replug
};

// The version this program writes and the newest it reads.
inline constexpr int kProfileVersion = 1;

// $XDG_CONFIG_HOME/wrenline/profiles (an absolute XDG_CONFIG_HOME), else
// $HOME/.config/wrenline/profiles.
std::string ProfileFolder();

// A name is 1 to 64 letters, digits, '-', '_' and '.', not beginning with '.': it is a
// file name in the folder, never a path.
bool IsProfileName(std::wstring_view name);

enum class ELoad { Loaded, Missing, Refused };
// Refused and Missing give the reason in *why.
ELoad LoadProfile(const std::wstring& name, SProfile* profile, std::wstring* why);
// False with the reason when the name is not one or the file cannot be written.
bool SaveProfile(const std::wstring& name, const SProfile& profile, std::wstring* why);
// The names saved, sorted.
std::vector<std::wstring> ProfileNames();

}  // namespace wl::lineset
