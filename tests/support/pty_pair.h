// Test support: a pseudo-terminal whose slave side a program opens by path (the link,
// through a device name the pair binds it to; or a program the benches run, given the
// path), while the test holds the master side as the far end of the line.
#pragma once

#include <string>

namespace wltest {

class PtyPair {
public:
    // Binds the slave to the device name name ("PTY1:"); none when name is null (a
    // program given SlavePath opens it). raw: the line passes bytes untouched from the
    // start; else it is as the kernel makes a terminal, for a program that sets its own
    // mode on it.
    explicit PtyPair(const wchar_t* name = nullptr, bool raw = true);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return m_master >= 0; }
    const std::string& SlavePath() const { return m_slave; }
    int Master() const { return m_master; }
    // Writes everything (blocking); false on failure.
    bool WriteMaster(const std::string& bytes) const;
    // Reads what the master has within the bound in milliseconds, until want bytes.
    std::string ReadMaster(std::size_t want, int boundMs);
    void CloseMaster();

private:
    std::wstring m_name;
    std::string m_slave;
    int m_master = -1;
};

}  // namespace wltest
