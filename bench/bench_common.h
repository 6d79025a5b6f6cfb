// What the benchmark programs share: the modem text they flood with, the byte-for-byte
// comparison of what arrived, and the process's own measures (memory, processor time,
// descriptors and threads).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace wlbench {

// One figure as the scripts read it: FIGURE <name> <value> <unit>.
inline void Figure(const char* name, double value, const char* unit) {
    std::printf("FIGURE %s %.4g %s\n", name, value, unit);
    std::fflush(stdout);
}

// size bytes of what a modem says: answers framed as modems frame them, and RING.
inline std::string ModemText(std::size_t size) {
    static const char* lines[] = {"\r\n+CSQ: 23,99\r\n\r\nOK\r\n", "\r\n+CREG: 0,1\r\n\r\nOK\r\n",
                                  "\r\n+COPS: 0,0,\"wrenline\"\r\n\r\nOK\r\n", "\r\nRING\r\n"};
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += lines[i % 4];
    text.resize(size);
    return text;
}

// Bytes missing, extra or changed between what was sent and what arrived.
inline std::size_t Differences(const std::string& sent, const std::string& got) {
    std::size_t n = sent.size() > got.size() ? sent.size() - got.size() : got.size() - sent.size();
    for (std::size_t i = 0; i < std::min(sent.size(), got.size()); ++i) n += sent[i] != got[i];
    return n;
}

// The process's resident memory in MB.
inline double RssMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Processor time of the whole process, user and system, in seconds.
inline double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Entries of a folder such as /proc/self/fd or /proc/self/task.
inline int CountEntries(const char* folder) {
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

}  // namespace wlbench
