// The parser of WRENLINE_PORTS: a pure function, kept apart from the device table so that
// it can be tested and fuzzed alone.
#include "platform/host/install.h"

#include "platform/host/adapters.h"

namespace wl {

namespace {

std::string_view Trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Exactly three capital letters, a digit and a colon: "COM3:" passes, while "com3:" and the
// six-character "COM10:" do not.
bool IsDeviceName(std::string_view name) {
    if (name.size() != 5) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return false;
    return name[3] >= '0' && name[3] <= '9' && name[4] == ':';
}

bool Printable(std::string_view text) {
    // Compared as unsigned, so that UTF-8 bytes from 0x80 up pass even where char is signed.
    for (char c : text)
        if (static_cast<unsigned char>(c) < ' ') return false;
    return true;
}

bool IsHostPath(std::string_view path) { return path.size() >= 2 && path[0] == '/' && Printable(path); }

}  // namespace

std::string_view UrlScheme(std::string_view target) {
    std::size_t end = target.find("://");
    if (end == std::string_view::npos || end == 0 || end + 3 >= target.size()) return {};
    if (target[0] < 'a' || target[0] > 'z') return {};
    for (char c : target.substr(0, end))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
    return Printable(target) ? target.substr(0, end) : std::string_view();
}

namespace {

bool IsTarget(std::string_view target) { return IsHostPath(target) || !UrlScheme(target).empty(); }

}  // namespace

// Appends to both vectors without clearing them; a bad item does not stop the ones after it.
void ParsePortBindings(std::string_view text, std::vector<PortBinding>* bindings,
                       std::vector<std::string>* malformed) {
    for (;;) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        std::string_view trimmed = Trim(item);
        // Blank items, as in "a,,b" or after a last comma, are skipped and not reported.
        if (!trimmed.empty()) {
            // Only the first '=' splits, so the path may hold more of them.
            std::size_t equals = trimmed.find('=');
            std::string_view name = Trim(trimmed.substr(0, equals));
            bool split = equals != std::string_view::npos;
            std::string_view path = split ? Trim(trimmed.substr(equals + 1)) : std::string_view();
            UsbMatch wanted;
            // wanted is dropped: the parse only checks the form, and the binding keeps the text.
            bool device = IsTarget(path) || ParseUsbMatch(std::string(path), &wanted);
            if (split && IsDeviceName(name) && device)
                bindings->push_back({std::wstring(name.begin(), name.end()), std::string(path)});
            else
                malformed->emplace_back(item);
        }
        // Must come before the next line, where npos + 1 would wrap to 0 and the loop would never
        // end.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace wl
