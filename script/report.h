// The reports of a run a lab's CI reads: TAP (version 13) and JUnit XML.
//
// Principles of operation: both are written from the finished result in one go. A step
// is one test point (TAP) or one testcase (JUnit) with its time and failure text; a
// script that could not run on is "Bail out!" (TAP) or a testcase with an <error>
// (JUnit). Texts that are not valid UTF-8, and control characters, are written as \xNN,
// so the XML is well formed whatever a script or the line put in them.
#pragma once

#include "script/script_engine.h"

#include <string>

namespace wl::script {

std::string TapReport(const SScriptResult& result);
std::string JunitReport(const SScriptResult& result);

// text with every byte that is not part of valid UTF-8, and every control character but
// tab and line feed, as \xNN.
std::string CleanUtf8(const std::string& text);

}  // namespace wl::script
