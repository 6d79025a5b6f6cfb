// Test support for the board's register users: a register file that records every access
// in order and serves the values the test puts in it, installed for the life of one
// object. Writes are kept, so a later read serves what was written, as a register does.
#pragma once

#include "platform/core/registers.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

struct RegisterAccess {
    DWORD m_dwAddress;
    bool m_bWrite;
    DWORD m_dwValue;
    bool operator==(const RegisterAccess&) const = default;
};

inline RegisterAccess ReadOf(DWORD dwAddress, DWORD dwValue) { return {dwAddress, false, dwValue}; }
inline RegisterAccess WriteOf(DWORD dwAddress, DWORD dwValue) { return {dwAddress, true, dwValue}; }

inline void PrintTo(const RegisterAccess& access, std::ostream* out) {
    char text[48];
    std::snprintf(text, sizeof text, "%s %08x %08x", access.m_bWrite ? "write" : "read",
                  static_cast<unsigned>(access.m_dwAddress), static_cast<unsigned>(access.m_dwValue));
    *out << text;
}

class CRecordingRegisterFile : public wl::IRegisterFile {
public:
    DWORD Read32(DWORD dwAddress) override {
        DWORD dwValue = m_values[dwAddress];
        Record(ReadOf(dwAddress, dwValue));
        return dwValue;
    }
    void Write32(DWORD dwAddress, DWORD dwValue) override {
        m_values[dwAddress] = dwValue;
        Record(WriteOf(dwAddress, dwValue));
    }

    std::map<DWORD, DWORD> m_values;
    std::vector<RegisterAccess> m_accesses;
    // Called with each access as it is made, for a test that interleaves it with
    // something else it watches (the log, for one).
    std::function<void(const RegisterAccess&)> m_onAccess;

private:
    void Record(const RegisterAccess& access) {
        m_accesses.push_back(access);
        if (m_onAccess) m_onAccess(access);
    }
};

// Installs a recording register file and puts the previous one back when it goes.
class CInstalledRecorder {
public:
    CInstalledRecorder() : m_pFile(std::make_shared<CRecordingRegisterFile>()), m_pPrevious(wl::InstallRegisterFile(m_pFile)) {}
    ~CInstalledRecorder() { wl::InstallRegisterFile(m_pPrevious); }
    CInstalledRecorder(const CInstalledRecorder&) = delete;
    CInstalledRecorder& operator=(const CInstalledRecorder&) = delete;
    CRecordingRegisterFile& File() { return *m_pFile; }

private:
    std::shared_ptr<CRecordingRegisterFile> m_pFile;
    std::shared_ptr<wl::IRegisterFile> m_pPrevious;
};
