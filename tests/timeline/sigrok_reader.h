// Test support: a value change dump read back by sigrok-cli, the logic analyser
// suite's command line (tools/install-deps.sh installs it), as each signal's changes.
#pragma once

#include "timeline/line_model.h"
#include "timeline/vcd_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace wltest {

using wl::timeline::CLineModel;
using wl::timeline::kCounterBits;
using wl::timeline::Micros;
using wl::timeline::WriteVcd;

struct SChange {
    Micros t;
    int value;
    bool operator==(const SChange& o) const { return t == o.t && value == o.value; }
};
using Signals = std::map<std::string, std::vector<SChange>>;

inline std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/wl_timeline_" + std::to_string(getpid()) + "_" + name;
}

inline std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

// Reads a dump as sigrok writes it: "$var wire 1 <id> <name> $end" lines, then "#<t>"
// followed by "<value><id>" items on the same line or the next ones. Keeps each
// signal's changes, collapsing values that repeat.
inline Signals ParseVcd(const std::string& text) {
    std::map<std::string, std::string> names;
    Signals signals;
    std::istringstream in(text);
    std::string token;
    Micros t = 0;
    bool body = false;
    while (in >> token) {
        if (token == "$var") {
            std::string type, width, id, name, part;
            in >> type >> width >> id >> name;
            while (in >> part && part != "$end") name += part;  // "rx_bytes [3]" becomes "rx_bytes[3]"
            names[id] = name;
            continue;
        }
        if (token == "$enddefinitions") body = true;
        if (!body || token[0] == '$') continue;
        if (token[0] == '#') {
            t = std::stoll(token.substr(1));
            continue;
        }
        int value = token[0] == '1' ? 1 : 0;  // x reads as 0, as sigrok takes it
        std::vector<SChange>& changes = signals[names[token.substr(1)]];
        if (changes.empty() || changes.back().value != value) {
            if (!changes.empty() && changes.back().t == t) changes.pop_back();
            if (changes.empty() || changes.back().value != value) changes.push_back({t, value});
        }
    }
    return signals;
}

// The counter a group of bit signals spells at each time any bit changes.
inline std::vector<SChange> Counter(const Signals& signals, const std::string& name) {
    std::map<Micros, int> times;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        auto it = signals.find(name + "[" + std::to_string(bit) + "]");
        if (it == signals.end()) continue;
        for (const SChange& c : it->second) times[c.t] = 0;
    }
    std::vector<SChange> values;
    for (const auto& [t, unused] : times) {
        int value = 0;
        for (int bit = 0; bit < kCounterBits; ++bit) {
            auto it = signals.find(name + "[" + std::to_string(bit) + "]");
            if (it == signals.end()) continue;
            int level = 0;
            for (const SChange& c : it->second) {
                if (c.t <= t) level = c.value;
            }
            value |= level << bit;
        }
        values.push_back({t, value});
    }
    return values;
}

// Writes the model, has sigrok-cli import it and write it out again, and reads that.
inline Signals ThroughSigrok(const CLineModel& model, const char* name) {
    std::string path = TempPath(name);
    {
        std::ofstream out(path);
        EXPECT_TRUE(WriteVcd(model, {"Tue Dec 22 09:00:00 2026", "wrenline test"}, out));
    }
    int status = 0;
    std::string text = RunCommand("sigrok-cli -I vcd -i '" + path + "' -O vcd 2>&1", &status);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << "sigrok-cli (tools/install-deps.sh installs it) said:\n" << text;
    return ParseVcd(text);
}

}  // namespace wltest
