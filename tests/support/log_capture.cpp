/*
 * Gives each capture its own root folder, named to the program through WRENLINE_ROOT, and collects
 * debug output under a lock until it is destroyed.
 */
#include "support/log_capture.h"

#include "platform/core/kernel.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace wltest {

LogCapture::LogCapture() {
    static std::atomic<int> serial{0};
    m_root = std::filesystem::temp_directory_path() /
             ("wl-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    // Clears what an earlier process with the same pid may have left.
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root);
    setenv("WRENLINE_ROOT", m_root.c_str(), 1);
    wl::SetDebugOutputSink([this](const wchar_t* text) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text += text;
    });
}

LogCapture::~LogCapture() {
    // The sink holds this, so it is removed before the members go.
    wl::SetDebugOutputSink({});
    unsetenv("WRENLINE_ROOT");
    std::error_code ignored;
    // The error_code form doesn't throw, which a destructor must not do.
    std::filesystem::remove_all(m_root, ignored);
}

std::wstring LogCapture::Text() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_text.clear();
}

std::size_t LogCapture::Count(const std::wstring& part) const {
    std::wstring text = Text();
    std::size_t n = 0;
    // Counts without overlap: "aa" occurs twice in "aaaa".
    for (std::size_t pos = text.find(part); pos != std::wstring::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// A file that can't be opened reads as empty.
std::string LogCapture::ReadFile(const char* name) const {
    std::ifstream in(m_root / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace wltest
