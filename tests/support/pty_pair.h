// Test support: a pseudo-terminal whose slave side the link opens by path, bound as a
// device name, while the test holds the master side as the far end of the line.
#pragma once

#include <string>

namespace wltest {

class PtyPair {
public:
    // Binds the slave to the device name name ("PTY1:").
    explicit PtyPair(const wchar_t* name);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return m_master >= 0; }
    const std::string& SlavePath() const { return m_slave; }
    int Master() const { return m_master; }
    // Writes everything (blocking); false on failure.
    bool WriteMaster(const std::string& bytes);
    // Reads what the master has within the bound in milliseconds, until want bytes.
    std::string ReadMaster(std::size_t want, int boundMs);
    void CloseMaster();

private:
    std::wstring m_name;
    std::string m_slave;
    int m_master = -1;
};

}  // namespace wltest
