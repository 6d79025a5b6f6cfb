// ParsePortBindings on any WRENLINE_PORTS text. Each item between commas that is not
// blank comes out once, in order: as a binding when it reads NAME=TARGET with a CE device
// name and an absolute path or a URL (spaces and tabs around either), else as malformed,
// exactly as it stood. A binding's name and target are the item's own, trimmed.
#include "fuzz_input.h"
#include "platform/host/adapters.h"
#include "platform/host/install.h"

#include <string>
#include <vector>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<wl::PortBinding> bindings;
    std::vector<std::string> malformed;
    wl::ParsePortBindings(text, &bindings, &malformed);

    std::size_t nextBinding = 0, nextMalformed = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!Trimmed(item).empty()) {
            std::size_t equals = item.find('=');
            std::string name = Trimmed(item.substr(0, equals));
            std::string path = equals == std::string::npos ? std::string() : Trimmed(item.substr(equals + 1));
            bool nameOk = name.size() == 5 && name[4] == ':' && name[3] >= '0' && name[3] <= '9';
            for (std::size_t i = 0; nameOk && i < 3; ++i) nameOk = name[i] >= 'A' && name[i] <= 'Z';
            bool printable = true;
            for (char c : path) printable = printable && static_cast<unsigned char>(c) >= ' ';
            std::size_t colon = path.find("://");
            bool url = colon != std::string::npos && colon > 0 && colon + 3 < path.size() && path[0] >= 'a' && path[0] <= 'z';
            for (std::size_t i = 0; url && i < colon; ++i)
                url = (path[i] >= 'a' && path[i] <= 'z') || (path[i] >= '0' && path[i] <= '9');
            FUZZ_CHECK(url == !wl::UrlScheme(path).empty() || !printable);
            bool pathOk = printable && ((path.size() >= 2 && path[0] == '/') || url);
            wl::UsbMatch wanted;
            pathOk = pathOk || wl::ParseUsbMatch(path, &wanted);
            if (equals != std::string::npos && nameOk && pathOk) {
                FUZZ_CHECK(nextBinding < bindings.size());
                const wl::PortBinding& binding = bindings[nextBinding++];
                FUZZ_CHECK(binding.m_strName == std::wstring(name.begin(), name.end()));
                FUZZ_CHECK(binding.m_strPath == path);
            } else {
                FUZZ_CHECK(nextMalformed < malformed.size());
                FUZZ_CHECK(malformed[nextMalformed++] == item);
            }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    FUZZ_CHECK(nextBinding == bindings.size());
    FUZZ_CHECK(nextMalformed == malformed.size());
    return 0;
}
