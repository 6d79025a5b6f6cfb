// The one time bound of the tests' waits on another thread, and the message a test fails
// with when it runs out.
//
// Generous on purpose: a sanitizer build on a loaded machine never comes near it, so only
// a broken test ever waits this long, and it then fails well inside ctest's time-out with
// a message that says what never happened, instead of a time-out that says nothing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace wltest {

inline constexpr std::chrono::milliseconds kBound{10000};
// The same bound for the calls that take milliseconds as a number.
inline constexpr int kBoundMs = static_cast<int>(kBound.count());

// Turns the result of a bounded wait into an assertion that names what did not happen:
//     ASSERT_TRUE(wltest::Within(owner.ServeUntil(pred), "the monitor's first wait"));
inline testing::AssertionResult Within(bool reached, const std::string& what) {
    if (reached) return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << ": not within the tests' bound of " << kBoundMs
                                       << " ms (tests/support/bound.h)";
}

}  // namespace wltest
