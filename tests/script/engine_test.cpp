// The script engine over a port that answers as the test says: the calls and their
// results, the steps and how a run ends, every bad input a script can hold, the sandbox,
// and a runaway script stopped by the hook.
#include "fake_port.h"
#include "script/report.h"
#include "script/script_engine.h"
#include "support/bound.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace wl::script;
using scripttest::CFakePort;

// Every test gets a fresh port, feed and log capture, but several runs within one test share them,
// so recorded sends, received text and the open state carry over from run to run.
class Engine : public testing::Test {
protected:
    // Builds a new CScriptRun for each call and hands it the text together with m_strPath. That
    // path is where the "dir/t.lua:" at the start of the expected messages comes from.
    SScriptResult Run(const std::string& text, SScriptOptions options = {}) {
        CScriptRun run(port, options);
        return run.RunText(text, m_strPath);
    }
    // A step with an empty failure still adds its bar, so the place of a text between the bars
    // tells which step it belongs to. The script's own error comes last.
    static std::string Failures(const SScriptResult& result) {
        std::string all;
        for (const SStepResult& step : result.m_steps) all += step.m_strFailure + "|";
        return all + result.m_strError;
    }

    wltest::LogCapture log;
    CFakePort port;
    // The text goes to the run directly, so no such file has to exist. The path still matters: its
    // last part names the case made for code outside a step, and its folder is where require
    // looks.
    std::string m_strPath = "dir/t.lua";
};

// The replies come from the port's answers table, keyed by the exact bytes sent. A pattern without
// captures returns the matched text; the CSQ pattern returns its two captures, "18" and "99", as
// strings.
TEST_F(Engine, SendExpectAndTheLinesDoWhatTheScriptSays) {
    SScriptResult result = Run(R"lua(
        send("AT")
        assert(expect("OK\r\n", 1000) == "OK\r\n")
        send("AT+CSQ")
        local rssi, ber = expect("%+CSQ: (%d+),(%d+)", 1000)
        assert(rssi == "18" and ber == "99", "captures: " .. tostring(rssi))
        send("AT", "CRLF") send("x", "none") send("y", "LF")
        send_hex("41 54 0d")
        assert(line("CTS") and line("DSR") and not line("RING") and not line("RLSD"))
        dtr(false) rts(1) brk(5)
        setting{speed = 9600, frame = "7e1"}
        log("done", 1, true)
    )lua");
    EXPECT_EQ(result.m_eEnd, EScriptEnd::Passed) << Failures(result);
    EXPECT_EQ(result.ExitCode(), 0);
    // A send without a named ending gets CR. send_hex adds none: 41 54 0d is already "AT" and its
    // CR, so it equals the first entry byte for byte.
    std::vector<std::string> expected = {"AT\r", "AT+CSQ\r", "AT\r\n", "x", "y\n", "AT\r"};
    EXPECT_EQ(port.Sent(), expected);
    // One brk call makes two controls, on and then off. The level may be a boolean or a number, as
    // dtr(false) and rts(1) show.
    std::vector<std::string> controls = {"DTR off", "RTS on", "BREAK on", "BREAK off"};
    EXPECT_EQ(port.controls, controls);
    ASSERT_EQ(port.settings.size(), 1u);
    // The port joins speed, frame and flow with slashes. The script gave no flow, so that part
    // arrives empty and the text ends in a slash.
    EXPECT_EQ(port.settings[0], L"9600/7e1/");
    EXPECT_TRUE(log.Contains(L"script: done 1 true\n")) << log.Text();
    ASSERT_EQ(result.m_steps.size(), 1u) << "a script without steps is one case";
    EXPECT_EQ(result.m_steps[0].m_strName, "t.lua");
}

// After "one" is matched, "two" stands before "NO CARRIER" in the remaining text, so expect_any
// returns 3, its place in the list counted from 1. The next search starts behind "two" and finds
// "NO CARRIER" as pattern 2.
TEST_F(Engine, ExpectLooksOnlyPastTheLastMatchAndExpectAnySaysWhichMatched) {
    // Runs inside the port's Send on the script's thread, so the three lines are in the feed
    // before the script reaches its first expect.
    port.onSend = [this](const std::string& bytes) {
        if (bytes == "go\r") port.Receive("one\r\ntwo\r\nNO CARRIER\r\n");
    };
    SScriptResult result = Run(R"lua(
        send("go")
        expect("one")
        local which, text = expect_any({"OK", "NO CARRIER", "two"}, 1000)
        assert(which == 3 and text == "two", "first in the text wins: " .. which)
        which = expect_any{"BUSY", "NO CARRIER"}
        assert(which == 2)
        local ok = pcall(expect, "one", 50)
        assert(not ok, "one was matched already")
    )lua");
    EXPECT_EQ(result.m_eEnd, EScriptEnd::Passed) << Failures(result);
}

TEST_F(Engine, AnAnswerThatComesLaterFromAnotherThreadIsFound) {
    std::thread answerer;
    // The answer arrives in two pieces, "\r\nO" and "K\r\n", so the pattern can match only over
    // the joined text and not within one received block.
    port.onSend = [&](const std::string&) {
        answerer = std::thread([this] { port.Receive("\r\nO"), port.Receive("K\r\n"); });
    };
    SScriptResult result = Run(R"lua(send("ATZ") expect("\r\nOK\r\n", 5000))lua");
    // Must come before the thread object goes out of scope, since destroying a std::thread that is
    // still joinable terminates the program.
    answerer.join();
    EXPECT_EQ(result.m_eEnd, EScriptEnd::Passed) << Failures(result);
}

// The steps share one port and one position in the received text. What the first step leaves
// unread is therefore still there for the second, and shows up in its failure.
TEST_F(Engine, AFailingStepEndsTheStepAndAFatalOneTheScript) {
    SScriptResult result = Run(R"lua(
        step("passes", function() send("AT") expect("OK") end)
        step("times out", function() expect("NEVER", 30) end)
        step("asserts", function() assert(false, "checked") end)
        step("fatal", function() error("stop here") end, {fatal = true})
        step("never runs", function() end)
    )lua");
    EXPECT_EQ(result.m_eEnd, EScriptEnd::Failed);
    EXPECT_EQ(result.ExitCode(), 1);
    // Four results for five steps: the fatal one ends the script before "never runs" starts. An
    // ASSERT, because the lines below index the vector.
    ASSERT_EQ(result.m_steps.size(), 4u);
    EXPECT_TRUE(result.m_steps[0].m_bPassed);
    EXPECT_EQ(result.m_steps[0].m_nLine, 2);
    EXPECT_FALSE(result.m_steps[1].m_bPassed);
    // The answer to AT was "AT\r\r\nOK\r\n". The first step matched up to the end of "OK", which
    // leaves "\r\n", and the message writes these control characters as escapes.
    EXPECT_EQ(result.m_steps[1].m_strFailure,
              "dir/t.lua:3: expect 'NEVER' timed out after 30 ms; received since the last match: \"\\r\\n\"");
    // The step waited 30 ms; the bound leaves one millisecond for rounding between the clocks.
    EXPECT_GE(result.m_steps[1].m_dSeconds, 0.029);
    // Lua's standard assert passes its message on without a position, so the file and line here
    // must be added by the engine. The standard error function adds them by itself.
    EXPECT_EQ(result.m_steps[2].m_strFailure, "dir/t.lua:4: checked");
    EXPECT_EQ(result.m_steps[3].m_strFailure, "dir/t.lua:5: stop here");
}

// The failed expect stands outside the step, so it becomes a second case named after the file. It
// counts as a failed check, exit status 1, and not as a script error, which is 2.
TEST_F(Engine, ACheckOutsideAnyStepFailsTheScriptAsItsOwnCase) {
    SScriptResult result = Run("step('ok', function() end)\nexpect('NEVER', 20)\n");
    EXPECT_EQ(result.ExitCode(), 1);
    ASSERT_EQ(result.m_steps.size(), 2u);
    EXPECT_EQ(result.m_steps[1].m_strName, "t.lua");
    EXPECT_NE(result.m_steps[1].m_strFailure.find("dir/t.lua:2: expect 'NEVER' timed out"), std::string::npos);
}

// Each bad input ends the script with one message naming the file and the line.
TEST_F(Engine, EveryBadInputIsOneMessageWithFileAndLine) {
    struct Row {
        const char* script;
        const char* message;
    } rows[] = {
        {"send('AT')\nsend('AT'", "dir/t.lua:2: ')' expected"},
        {"\nlocal x = nil\nx.y = 1", "dir/t.lua:3: attempt to index a nil value"},
        {"\n\nexpect({})", "dir/t.lua:3: expect: the pattern must be a string, not table"},
        {"expect('OK', -5)", "dir/t.lua:1: expect: the time must be a whole number"},
        {"expect('OK', 1.5)", "dir/t.lua:1: expect: the time must be"},
        {"\nline('FOO')", "dir/t.lua:2: line: unknown line 'FOO' (CTS, DSR, RING, RLSD)"},
        {"wait_line('CTS', 'high')", "dir/t.lua:1: wait_line: the level must be true, false, 1 or 0"},
        {"wait_event('BEEP')", "dir/t.lua:1: wait_event: unknown event 'BEEP'"},
        {"\n\n\nexpect('(%d+')", "dir/t.lua:4: expect: unfinished capture"},
        {"expect('%')", "dir/t.lua:1: expect: malformed pattern (ends with '%')"},
        {"expect_any{'OK', '[a'}", "dir/t.lua:1: expect_any: malformed pattern (missing ']')"},
        {"expect_any('OK')", "dir/t.lua:1: expect_any: the patterns must be a table of strings"},
        {"send('AT', 'CRCR')", "dir/t.lua:1: send: unknown ending 'CRCR' (CR, LF, CRLF, none)"},
        {"send_hex('41 5')", "dir/t.lua:1: send_hex: an odd number of hex digits"},
        {"send_hex('4G')", "dir/t.lua:1: send_hex: 'G' is not a hex digit"},
        {"setting{baud = 9600}", "dir/t.lua:1: setting: unknown key (speed, frame, flow)"},
        {"setting{speed = 'fast'}", "dir/t.lua:1: setting: speed 'fast' is not a rate (a whole number of baud above 0)"},
        {"setting{speed = 0}", "dir/t.lua:1: setting: speed '0' is not a rate"},
        {"setting{frame = '9n1'}", "dir/t.lua:1: setting: frame '9n1' is not a frame (5-8 data bits, n/e/o/m/s, 1 or 2 stop bits)"},
        {"setting{flow = 'dsr'}", "dir/t.lua:1: setting: flow 'dsr' is not a flow control (none, rtscts, xonxoff)"},
        {"setting(9600)", "dir/t.lua:1: setting: give a table"},
        {"dtr('yes')", "dir/t.lua:1: dtr: the level must be"},
        {"sleep()", "dir/t.lua:1: sleep: the time in milliseconds is missing"},
        {"step('a', function() step('b', function() end) end)", "dir/t.lua:1: step: 'b' inside another step"},
        {"step('a', 5)", "dir/t.lua:1: step: the second argument must be a function"},
        // Inside a step a wrong call still ends the script, not only the step.
        {"step('a', function()\n line('XYZ') end)\nstep('b', function() end)", "dir/t.lua:2: line: unknown line 'XYZ'"},
    };
    for (const Row& row : rows) {
        SScriptResult result = Run(row.script);
        EXPECT_EQ(result.m_eEnd, EScriptEnd::Error) << row.script;
        EXPECT_EQ(result.ExitCode(), 2) << row.script;
        // rfind with position 0 tries the start of the text alone, so this checks for a prefix
        // without searching the rest of the message.
        EXPECT_EQ(result.m_strError.rfind(row.message, 0), 0u) << row.script << "\n got: " << result.m_strError;
        EXPECT_EQ(result.m_strError.find('\n'), std::string::npos) << "one line: " << result.m_strError;
    }
}

// A failed assert here lies outside any step, so it ends the run as Failed and its line shows in
// Failures. Calls that are expected to raise go through pcall, while load reports a refusal as nil
// and a reason.
TEST_F(Engine, TheSandboxOffersNoFilesNoProgramsAndNoBinaryChunks) {
    SScriptResult result = Run(R"lua(
        assert(io == nil and package == nil and debug == nil and dofile == nil and loadfile == nil)
        assert(os.execute == nil and os.getenv == nil and os.remove == nil and os.exit == nil)
        assert(type(os.time()) == "number" and type(os.clock()) == "number" and type(os.date("%Y")) == "string")
        assert(string and table and math and utf8 and coroutine)
        local f = load("return 1 + 1")
        assert(f() == 2, "text chunks load")
        local dumped = string.dump(function() return 1 end)
        local g, why = load(dumped)
        assert(g == nil and why:find("binary chunk"), "a binary chunk is refused: " .. tostring(why))
        g, why = load(dumped, "x", "b")
        assert(g == nil, "even when asked for")
        assert(not pcall(require, "../secret"), "a path is refused")
        assert(not pcall(require, "sub/secret"))
        assert(not pcall(require, "missing"))
    )lua");
    EXPECT_EQ(result.m_eEnd, EScriptEnd::Passed) << Failures(result);
}

TEST_F(Engine, RequireLoadsAScriptOfTheScriptsOwnFolderOnce) {
    // The process id in the name keeps two test programs running at the same time from sharing,
    // and then deleting, one folder.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("wl_require_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "sub");
    // Each load of the helper raises the global count, so a second load would make it 2. The
    // temporary stream closes at the end of the statement, which puts the text on disk before the
    // run.
    std::ofstream(folder / "helper.lua") << "count = (count or 0) + 1\nreturn {twice = function(x) return 2 * x end}\n";
    // This file does exist, so require's refusal of "sub.hidden" and "sub/hidden" cannot be put
    // down to a missing file.
    std::ofstream(folder / "sub" / "hidden.lua") << "return 1\n";
    // main.lua itself is never written: its text is passed in, and the path serves to tell require
    // which folder is the script's own.
    m_strPath = (folder / "main.lua").string();
    SScriptResult result = Run(R"lua(
        local h = require("helper")
        assert(h.twice(21) == 42)
        assert(require("helper") == h and count == 1, "loaded once")
        assert(not pcall(require, "sub.hidden") and not pcall(require, "sub/hidden"))
    )lua");
    EXPECT_EQ(result.m_eEnd, EScriptEnd::Passed) << Failures(result);
    // Reached after a failed check as well, because the line above is an EXPECT and does not leave
    // the test.
    std::filesystem::remove_all(folder);
}

// Each script needs the limit to work in another place: plain code, errors caught by pcall, a
// step, a coroutine with its own Lua thread, and a blocking expect during which no Lua code runs
// for a hook to interrupt.
TEST_F(Engine, ARunawayScriptEndsAtItsTimeOutEvenInsidePcall) {
    const char* scripts[] = {
        "while true do end",
        "while true do pcall(function() while true do end end) end",
        "step('spin', function() while true do end end)",
        "local co = coroutine.wrap(function() while true do end end) co()",
        "expect('NEVER', 60000)",
    };
    SScriptOptions options;
    // 100 milliseconds, which the message gives in seconds as 0.1.
    options.m_timeout = std::chrono::milliseconds(100);
    for (const char* script : scripts) {
        SScriptResult result = Run(script, options);
        EXPECT_EQ(result.m_eEnd, EScriptEnd::Error) << script;
        EXPECT_NE(result.m_strError.find("timed out after 0.1"), std::string::npos) << script << ": " << result.m_strError;
        // Far above the limit of 0.1 s, to allow for a busy machine, yet far below the 60 s that
        // the last script's expect asks for.
        EXPECT_LT(result.m_dSeconds, 5.0) << script;
    }
}

// The run is built here and not through the fixture's Run, because the second thread needs the
// object to call Stop on it. The loop catches an error on each turn, so the stop must get past
// pcall.
TEST_F(Engine, StopFromAnotherThreadEndsARunawayScript) {
    CScriptRun run(port);
    std::atomic<bool> spinning{false};
    // Set from within the script's first send, so Stop meets a script that is already running and
    // not one about to start.
    port.onSend = [&](const std::string&) { spinning = true; };
    std::thread stopper([&] {
        // The bound lets this thread finish even if the send never happens. Stop is then called
        // all the same, so the run below still comes to an end.
        auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
        while (!spinning && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        run.Stop();
    });
    SScriptResult result = run.RunText("send('spin')\nwhile true do pcall(error, 'x') end", "t.lua");
    stopper.join();
    EXPECT_EQ(result.m_eEnd, EScriptEnd::Error);
    EXPECT_NE(result.m_strError.find("stopped"), std::string::npos) << result.m_strError;
}

// The three scripts reach the cap by steady growth, by growth whose errors pcall catches, and by
// one request of 104,857,600 bytes against a cap of 8,388,608. The second must end too, although
// its loop would carry on after each caught error.
TEST_F(Engine, TheMemoryCapEndsTheScriptWithAClearMessage) {
    SScriptOptions options;
    options.m_nMemoryCap = 8u * 1024u * 1024u;
    const char* scripts[] = {
        "local t = {} while true do t[#t + 1] = string.rep('x', 1000) .. #t end",
        "local t = {} while true do pcall(function() t[#t + 1] = string.rep('y', 1000) .. #t end) end",
        "local s = string.rep('z', 100 * 1024 * 1024)",
    };
    for (const char* script : scripts) {
        SScriptResult result = Run(script, options);
        EXPECT_EQ(result.m_eEnd, EScriptEnd::Error) << script;
        EXPECT_NE(result.m_strError.find("memory cap of 8 MB was reached"), std::string::npos) << result.m_strError;
    }
}

// The loss comes from a second thread while the script waits in expect, so the feed has to wake
// the waiting script for the reason to arrive early.
TEST_F(Engine, ThePortClosedOrTheLineLostDuringAnExpectFailsItWithTheReason) {
    struct Row {
        std::function<void()> loss;
        const char* reason;
    } rows[] = {
        {[this] { port.feed.OnLinkClosed(); }, "the port was closed"},
        {[this] { port.feed.OnLinkHangUp(ERROR_INVALID_HANDLE); }, "the line was lost ("},
    };
    for (const Row& row : rows) {
        // The row before left the feed closed or lost, so it is opened again before the same port
        // is used for the next run.
        port.feed.SetOpen(true);
        std::thread loser;
        // Meant for ATD1 alone. The later send('AT') has to fail before it reaches the port: a
        // second call here would assign to a thread not yet joined, and that terminates the
        // program.
        port.onSend = [&](const std::string&) { loser = std::thread(row.loss); };
        SScriptResult result = Run("step('x', function() send('ATD1') expect('CONNECT', 20000) end)\nsend('AT')");
        // Joining a thread that was never started throws, so the test first makes sure that the
        // send took place.
        ASSERT_TRUE(loser.joinable()) << row.reason;
        loser.join();
        EXPECT_EQ(result.ExitCode(), 1) << row.reason;
        ASSERT_FALSE(result.m_steps.empty());
        EXPECT_NE(result.m_steps[0].m_strFailure.find(row.reason), std::string::npos) << result.m_steps[0].m_strFailure;
        EXPECT_LT(result.m_steps[0].m_dSeconds, 10.0) << "no wait to the end of the time-out";
        // The first case is the step; the second is the send after it, which stands outside any
        // step and fails for the same reason.
        ASSERT_EQ(result.m_steps.size(), 2u);
        EXPECT_NE(result.m_steps[1].m_strFailure.find(row.reason), std::string::npos) << "and every later call";
    }
}

// The closed port counts as a failed check with exit status 1, not as a script error, and the 20 s
// of the expect are not waited out.
TEST_F(Engine, AnExpectOnAPortThatIsNotOpenFailsAtOnce) {
    port.feed.SetOpen(false);
    SScriptResult result = Run("expect('OK', 20000)");
    EXPECT_EQ(result.ExitCode(), 1);
    ASSERT_EQ(result.m_steps.size(), 1u);
    EXPECT_EQ(result.m_steps[0].m_strFailure, "dir/t.lua:1: the port is not open");
    EXPECT_LT(result.m_dSeconds, 5.0);
}

TEST_F(Engine, AFloodDoesNotHideTheAnswerAtItsEnd) {
    // Puts 1,000 blocks of 1,000 bytes, one million in all, ahead of the answer. It runs inside
    // send, so the whole flood has arrived before expect begins to search.
    port.onSend = [this](const std::string& bytes) {
        if (bytes != "flood\r") return;
        std::string block(1000, 'x');
        for (int i = 0; i < 1000; ++i) port.Receive(block);
        port.Receive("\r\nOK\r\n");
    };
    // The doubled backslashes leave \r and \n for Lua to turn into control characters.
    SScriptResult result = Run("send('flood') expect('\\r\\nOK\\r\\n', 5000)");
    EXPECT_EQ(result.m_eEnd, EScriptEnd::Passed) << Failures(result);
}

TEST_F(Engine, WaitEventCountsEventsSinceTheLastWaitForThem) {
    // One call reports two events in a single mask, before the script waits for either. Taking
    // RING must leave BREAK in place, and a second wait for RING finds nothing more.
    port.onSend = [this](const std::string&) { port.feed.OnLinkEvent(0x0100 | 0x0040, 0); };
    SScriptResult result = Run(R"lua(
        send("AT+WRING")
        wait_event("RING", 100)
        wait_event("BREAK", 100)
        assert(not pcall(wait_event, "RING", 30), "that ring was taken")
    )lua");
    EXPECT_EQ(result.m_eEnd, EScriptEnd::Passed) << Failures(result);
}

// The reports a lab's CI reads keep their form whatever the texts hold.
TEST_F(Engine, TapReportsEachStepAndBailsOutOnAScriptError) {
    // Lua reads the escapes in the error text as a line break and a byte of value 1, two
    // characters that would break a report if they were written raw.
    SScriptResult result = Run("step('one # two', function() end)\nstep('bad', function() error('a\\nb\\1') end)");
    std::string tap = TapReport(result);
    // In TAP a # after the description starts a directive, so the one in the step's name has to be
    // escaped to stay part of the name.
    EXPECT_EQ(tap.rfind("TAP version 13\nok 1 - one \\# two\n", 0), 0u) << tap;
    EXPECT_NE(tap.find("not ok 2 - bad\n"), std::string::npos) << tap;
    EXPECT_NE(tap.find("  message: \"dir/t.lua:2: a\\nb\\x01\"\n"), std::string::npos) << tap;
    // The plan follows the results, once the number of steps is known.
    EXPECT_NE(tap.find("\n1..2\n"), std::string::npos) << tap;
    // The text does not compile, so there is no step to report and the reason goes into the
    // bail-out line.
    std::string bail = TapReport(Run("x("));
    EXPECT_NE(bail.find("Bail out! dir/t.lua:1:"), std::string::npos) << bail;
    // The two bytes of a valid é stay as they are. 0xFF cannot occur in UTF-8, C0 80 is an
    // overlong form and 1B is a control character, so each of those bytes becomes \x and two hex
    // digits.
    EXPECT_EQ(CleanUtf8("ok \xC3\xA9 \xFF \xC0\x80 \x1B"), "ok \xC3\xA9 \\xff \\xc0\\x80 \\x1b");
}

}  // namespace
