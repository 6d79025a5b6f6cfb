// Test support: a temporary root folder for the program's files and a capture of the
// debugger output, which carries exactly what "\x.log" receives.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace wltest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::wstring Text() const;
    void Clear();
    bool Contains(const std::wstring& part) const { return Text().find(part) != std::wstring::npos; }
    std::size_t Count(const std::wstring& part) const;
    const std::filesystem::path& Root() const { return m_root; }
    std::string ReadFile(const char* name) const;

private:
    mutable std::mutex m_lock;
    std::wstring m_text;
    std::filesystem::path m_root;
};

}  // namespace wltest
