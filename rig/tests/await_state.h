// What rig_lines's tests share beside rig.h: a bounded wait for the emulator's state.
#pragma once

#include "rig.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <string>

namespace rigtest {

// Waits (bounded) until the emulator's state has key=value; the state is another
// process's, so it is asked again until it does. where names the emulated part in the
// failure ("the chip", "the modem").
inline testing::AssertionResult AwaitState(Control& control, const std::string& key, const std::string& value,
                                           const char* where) {
    std::string state;
    bool seen = control.AwaitState(key, value, wltest::kBound, &state);
    return wltest::Within(seen, key + "=" + value + " at " + where + " (last: " + state + ")");
}

}  // namespace rigtest
