// The timeline as a value change dump (IEEE 1364 VCD), the format logic analysers and
// waveform viewers read.
//
// One one-bit signal per level trace (x while the level is unknown), and each activity
// trace as a 32-bit counter of the bytes since the dump's start, written as 32 one-bit
// signals "rx_bytes [0]" to "rx_bytes [31]": waveform viewers gather such bits into a
// bus, and importers that take one-bit signals only (sigrok's) read them all the same.
// Times are microseconds since the model's first time; the header says how long after
// the journal began that was, and the wall-clock time the journal began.
//
// Standard C++ only; any thread that owns the model.
#pragma once

#include "timeline/line_model.h"

#include <functional>
#include <ostream>
#include <string>

namespace wl::timeline {

inline constexpr int kCounterBits = 32;

struct SVcdHeader {
    std::string m_strDate;     // the wall-clock time the journal began, as text
    std::string m_strVersion;  // the program that wrote the dump
};

// The identifier code of signal index (printable characters from '!').
std::string VcdIdentifier(int index);
// The signal names in the order of their identifiers.
std::string VcdSignalName(int index);
int VcdSignalCount();

// Writes the whole model; false when the stream failed or goOn said to stop. goOn, when
// given, hears the fraction written now and then (a dump on a worker: its progress, and
// whether it is to go on).
bool WriteVcd(const CLineModel& model, const SVcdHeader& header, std::ostream& out,
              const std::function<bool(double done)>& goOn = {});

}  // namespace wl::timeline
