// Documented in script_engine.h. The sandbox is lua_sandbox.cpp; this file holds the
// script's calls, the steps and the run.
#include "script/script_engine.h"

#include "diag/diag.h"
#include "platform/core/comm.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "link/line_settings.h"
#include "script/line_feed.h"
#include "script/link_port.h"
#include "script/lua_sandbox.h"

#include <lua5.4/lauxlib.h>
#include <lua5.4/lua.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wl::script {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDefaultTimeoutMs = 5000;
// A wait looks at the stop request at least this often.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);
// A wait for a line level reads the lines this often: a ring's RI rises with no event.
constexpr auto kLineSlice = std::chrono::milliseconds(10);
// How much of the received text a failed expect shows.
constexpr std::size_t kShownTail = 200;

struct SLineName {
    const char* m_pszName;
    DWORD m_dwBit;
};
constexpr SLineName kLineNames[] = {
    {"CTS", MS_CTS_ON}, {"DSR", MS_DSR_ON}, {"RING", MS_RING_ON}, {"RLSD", MS_RLSD_ON}, {"DCD", MS_RLSD_ON},
};

struct SEndingName {
    const char* m_pszName;
    const char* m_pszBytes;
};
constexpr SEndingName kEndings[] = {{"CR", "\r"}, {"LF", "\n"}, {"CRLF", "\r\n"}, {"none", ""}};

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string EscapedBytes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            (void)std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Everything a run holds, reached from the Lua state's extra space.
struct CScriptRun::SState {
    CScriptRun& m_run;
    IScriptPort& m_port;
    CLineFeed& m_feed;
    CSandbox m_sandbox;
    std::string m_strReceived;  // since the last match
    std::uint64_t m_eventsTaken[kEventKinds] = {};
    std::uint64_t m_nClosures = 0;
    std::uint64_t m_nHangUps = 0;
    Clock::time_point m_deadline = Clock::time_point::max();
    // Why the run is ending (a stop, the time-out, the memory cap); empty while it runs on.
    std::string m_strAbort;
    bool m_bUsageError = false;
    bool m_bFatalStep = false;
    std::string m_strLastCheck;  // the last check failure raised, as raised
    bool m_bInStep = false;
    std::vector<SStepResult> m_steps;
    int m_nLastLine = 0;
    Clock::time_point m_lastLineReport{};
    // The message of the Lua error about to be raised (see Guarded).
    char m_szRaise[4096] = {};

    SState(CScriptRun& run, IScriptPort& port, const std::string& folder)
        : m_run(run), m_port(port), m_feed(port.Feed()),
          m_sandbox(folder, run.m_options.m_nMemoryCap) {}
};

namespace {

using SState = CScriptRun::SState;

SState& StateOf(lua_State* lua) { return *static_cast<SState*>(CSandbox::UserOf(lua)); }

// "file:line: " of the script's code that called the running function.
std::string Where(lua_State* lua, int level = 1) {
    luaL_where(lua, level);
    std::string where = lua_tostring(lua, -1);
    lua_pop(lua, 1);
    return where;
}

int CallerLine(lua_State* lua) {
    lua_Debug ar{};
    if (!lua_getstack(lua, 1, &ar) || !lua_getinfo(lua, "l", &ar)) return 0;
    return ar.currentline;
}

// Lua raises its errors with a long jump, which would pass over the destructors of the
// C++ objects on the way: the calls' C++ side throws this instead, and Guarded turns it
// into a Lua error once nothing of C++ is left on its frame.
struct SRaise {
    std::string m_strMessage;
};

[[noreturn]] void Raise(lua_State*, const std::string& message) { throw SRaise{message}; }

// A wrong use of the script's calls: the script cannot run on.
[[noreturn]] void UsageError(lua_State* lua, const std::string& what) {
    StateOf(lua).m_bUsageError = true;
    Raise(lua, Where(lua) + what);
}

// What the line did not do: the step fails, and the script goes on.
[[noreturn]] void CheckFailure(lua_State* lua, const std::string& what) {
    SState& st = StateOf(lua);
    st.m_strLastCheck = Where(lua) + what;
    Raise(lua, st.m_strLastCheck);
}

// The run is ending: every pcall of the script meets the same error again.
[[noreturn]] void RaiseAbort(lua_State* lua) {
    SState& st = StateOf(lua);
    st.m_sandbox.AbortEveryInstruction(lua);
    Raise(lua, Where(lua) + st.m_strAbort);
}

// Sets m_strAbort when the run must end now.
bool MustEnd(SState& st) {
    if (!st.m_strAbort.empty()) return true;
    if (st.m_run.StopAsked()) {
        st.m_strAbort = "stopped";
    } else if (Clock::now() >= st.m_deadline) {
        st.m_strAbort = "timed out after " + std::to_string(std::chrono::duration<double>(st.m_run.Options().m_timeout).count()).substr(0, 5) +
                        " s";
    } else if (st.m_sandbox.HitCap()) {
        st.m_strAbort = st.m_sandbox.CapText();
    }
    return !st.m_strAbort.empty();
}

void ReportLine(SState& st, int line) {
    if (!st.m_run.Listener() || line == st.m_nLastLine) return;
    Clock::time_point now = Clock::now();
    if (now - st.m_lastLineReport < std::chrono::milliseconds(100)) return;
    st.m_nLastLine = line;
    st.m_lastLineReport = now;
    st.m_run.Listener()->OnLine(line);
}

// The message of a Lua error raised from a frame that holds no C++ object.
void KeepMessage(SState& st, const std::string& message) {
    std::size_t length = std::min(message.size(), sizeof st.m_szRaise - 1);
    std::memcpy(st.m_szRaise, message.data(), length);
    st.m_szRaise[length] = '\0';
}

bool HookMustEnd(lua_State* lua) {
    SState& st = StateOf(lua);
    if (!MustEnd(st)) return false;
    st.m_sandbox.AbortEveryInstruction(lua);
    KeepMessage(st, Where(lua, 0) + st.m_strAbort);
    return true;
}

// The hook: every few thousand instructions, and on every one once the run is ending.
void OnHook(lua_State* lua, lua_Debug* ar) {
    if (HookMustEnd(lua)) {
        lua_pushstring(lua, StateOf(lua).m_szRaise);
        lua_error(lua);
        return;
    }
    SState& st = StateOf(lua);
    if (st.m_run.Listener() && lua_getinfo(lua, "l", ar)) ReportLine(st, ar->currentline);
}

template <int (*Impl)(lua_State*)>
int Guarded(lua_State* lua) {
    try {
        return Impl(lua);
    } catch (const SRaise& raise) {
        KeepMessage(StateOf(lua), raise.m_strMessage);
    }
    lua_pushstring(lua, StateOf(lua).m_szRaise);
    return lua_error(lua);
}

// luaL_tolstring under protection: a __tostring of the script's that fails gives a
// text of its own instead of a Lua error across C++ frames.
int ToStringProtected(lua_State* lua) {
    luaL_tolstring(lua, 1, nullptr);
    return 1;
}

std::string SafeToString(lua_State* lua, int index) {
    index = lua_absindex(lua, index);
    lua_pushcfunction(lua, ToStringProtected);
    lua_pushvalue(lua, index);
    std::string text;
    if (lua_pcall(lua, 1, 1, 0) == LUA_OK) {
        std::size_t length = 0;
        const char* piece = lua_tolstring(lua, -1, &length);
        if (piece) text.assign(piece, length);
    } else {
        text = "(a value whose __tostring failed)";
    }
    lua_pop(lua, 1);
    return text;
}

// ---------------------------------------------------------------------------------------
// Arguments. A wrong one is a usage error with the call's name.

std::string ArgString(lua_State* lua, int index, const char* fn, const char* what) {
    if (lua_type(lua, index) != LUA_TSTRING && lua_type(lua, index) != LUA_TNUMBER)
        UsageError(lua, std::string(fn) + ": " + what + " must be a string, not " + luaL_typename(lua, index));
    std::size_t length = 0;
    const char* text = lua_tolstring(lua, index, &length);
    return std::string(text, length);
}

int ArgMs(lua_State* lua, int index, const char* fn) {
    if (lua_isnoneornil(lua, index)) return kDefaultTimeoutMs;
    int isInteger = 0;
    lua_Integer ms = lua_tointegerx(lua, index, &isInteger);
    if (!isInteger || ms < 0 || ms > 24LL * 3600 * 1000)
        UsageError(lua, std::string(fn) + ": the time must be a whole number of milliseconds from 0 to a day");
    return static_cast<int>(ms);
}

bool ArgLevel(lua_State* lua, int index, const char* fn) {
    if (lua_isboolean(lua, index)) return lua_toboolean(lua, index) != 0;
    int isInteger = 0;
    lua_Integer value = lua_tointegerx(lua, index, &isInteger);
    if (isInteger && (value == 0 || value == 1)) return value == 1;
    UsageError(lua, std::string(fn) + ": the level must be true, false, 1 or 0");
}

DWORD ArgLine(lua_State* lua, int index, const char* fn) {
    std::string name = ArgString(lua, index, fn, "the line's name");
    for (const SLineName& row : kLineNames)
        if (name == row.m_pszName) return row.m_dwBit;
    UsageError(lua, std::string(fn) + ": unknown line '" + name + "' (CTS, DSR, RING, RLSD)");
}

int ArgEvent(lua_State* lua, int index, const char* fn) {
    std::string name = ArgString(lua, index, fn, "the event's name");
    for (int kind = 0; kind < kEventKinds; ++kind)
        if (name == kEventNames[kind].m_pszName) return kind;
    UsageError(lua, std::string(fn) + ": unknown event '" + name + "' (BREAK, CTS, DSR, ERR, RING, RLSD, RX, TX)");
}

// ---------------------------------------------------------------------------------------
// Waiting.

void TakeReceived(SState& st) {
    st.m_feed.TakeReceived(st.m_strReceived);
    if (st.m_strReceived.size() > kKeptBytes) st.m_strReceived.erase(0, st.m_strReceived.size() - kKeptBytes);
}

// The port closed or the line lost since the run began fails the check.
void CheckTheLine(lua_State* lua) {
    SState& st = StateOf(lua);
    if (st.m_feed.HangUps() != st.m_nHangUps)
        CheckFailure(lua, "the line was lost (" + SystemErrorText(st.m_feed.LastHangUpError()) + ")");
    if (st.m_feed.Closures() != st.m_nClosures) CheckFailure(lua, "the port was closed");
    if (!st.m_feed.IsOpen()) CheckFailure(lua, "the port is not open");
}

// Waits until ready() holds (true) or the time is up (false), taking in what arrives.
template <typename Ready>
bool WaitFor(lua_State* lua, int ms, bool watchLine, Clock::duration slice, Ready&& ready) {
    SState& st = StateOf(lua);
    int line = CallerLine(lua);
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Again at each wake: a report held back by the rate limit is made later.
        ReportLine(st, line);
        // Before the look, so that whatever arrives after it wakes the wait.
        st.m_feed.Rearm();
        TakeReceived(st);
        if (ready()) return true;
        if (watchLine) CheckTheLine(lua);
        if (MustEnd(st)) RaiseAbort(lua);
        Clock::time_point now = Clock::now();
        if (now >= until) return false;
        st.m_port.Wait(std::min(until, now + slice));
    }
}

void CheckDone(lua_State* lua, const std::string& why) {
    if (why.empty()) return;
    // A call given up because the run is ending says so as the run's end.
    if (MustEnd(StateOf(lua))) RaiseAbort(lua);
    CheckFailure(lua, why);
}

// ---------------------------------------------------------------------------------------
// Matching, with string.find as the script had it at the start.

struct SMatch {
    bool m_bFound = false;
    std::size_t m_nStart = 0;  // 0-based
    std::size_t m_nEnd = 0;    // one past the match
};

// Runs string.find(received, pattern); leaves its captures (or the match) on the stack
// when keep is true and it matched.
SMatch Find(lua_State* lua, const std::string& pattern, bool keep, const char* fn) {
    SState& st = StateOf(lua);
    int top = lua_gettop(lua);
    st.m_sandbox.PushFind(lua);
    lua_pushlstring(lua, st.m_strReceived.data(), st.m_strReceived.size());
    lua_pushlstring(lua, pattern.data(), pattern.size());
    if (lua_pcall(lua, 2, LUA_MULTRET, 0) != LUA_OK) {
        std::string why = lua_tostring(lua, -1) ? lua_tostring(lua, -1) : "error";
        lua_settop(lua, top);
        UsageError(lua, std::string(fn) + ": " + why);
    }
    SMatch match;
    if (lua_isnil(lua, top + 1)) {
        lua_settop(lua, top);
        return match;
    }
    match.m_bFound = true;
    match.m_nStart = static_cast<std::size_t>(lua_tointeger(lua, top + 1) - 1);
    match.m_nEnd = static_cast<std::size_t>(lua_tointeger(lua, top + 2));
    int results = lua_gettop(lua) - top;
    if (!keep) {
        lua_settop(lua, top);
    } else if (results > 2) {
        // The captures stay, above the two positions.
        lua_remove(lua, top + 1);
        lua_remove(lua, top + 1);
    } else {
        lua_settop(lua, top);
        lua_pushlstring(lua, st.m_strReceived.data() + match.m_nStart, match.m_nEnd - match.m_nStart);
    }
    return match;
}

// The end of the character class that starts at p[at] ('['), or npos.
std::size_t ClassEnd(const std::string& p, std::size_t at) {
    std::size_t i = at + 1;
    if (i < p.size() && p[i] == '^') ++i;
    // A ']' first in the class is one of its characters.
    if (i < p.size() && p[i] == ']') ++i;
    for (; i < p.size(); ++i) {
        if (p[i] == '%') ++i;
        else if (p[i] == ']') return i;
    }
    return std::string::npos;
}

// Lua's own pattern errors, found before anything is received: a pattern is only read
// as far as a subject takes the matcher, so a bad end would otherwise show late or never.
std::string PatternError(const std::string& p) {
    int open = 0;
    int captures = 0;
    std::vector<bool> closed;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '(') {
            if (++captures > 32) return "too many captures";
            closed.push_back(false);
            ++open;
        } else if (c == ')') {
            auto last = std::find(closed.rbegin(), closed.rend(), false);
            if (last == closed.rend()) return "invalid pattern capture";
            *last = true;
            --open;
        } else if (c == '[') {
            i = ClassEnd(p, i);
            if (i == std::string::npos) return "malformed pattern (missing ']')";
        } else if (c == '%') {
            if (i + 1 >= p.size()) return "malformed pattern (ends with '%')";
            char n = p[++i];
            if (n == 'b') {
                if (i + 2 >= p.size()) return "malformed pattern (missing arguments to '%b')";
                i += 2;
            } else if (n == 'f') {
                if (i + 1 >= p.size() || p[i + 1] != '[') return "missing '[' after '%f' in pattern";
                i = ClassEnd(p, i + 1);
                if (i == std::string::npos) return "malformed pattern (missing ']')";
            } else if (n >= '0' && n <= '9') {
                std::size_t index = static_cast<std::size_t>(n - '1');
                if (n == '0' || index >= closed.size() || !closed[index]) return "invalid capture index %" + std::string(1, n);
            }
        }
    }
    return open > 0 ? "unfinished capture" : "";
}

void ValidatePattern(lua_State* lua, const std::string& pattern, const char* fn) {
    std::string why = PatternError(pattern);
    if (!why.empty()) UsageError(lua, std::string(fn) + ": " + why + " in '" + EscapedBytes(pattern) + "'");
}

std::string TimedOut(const std::string& what, int ms, const std::string& received) {
    std::string tail = received.size() > kShownTail ? received.substr(received.size() - kShownTail) : received;
    return what + " timed out after " + std::to_string(ms) + " ms; received since the last match: \"" +
           EscapedBytes(tail) + "\"";
}

// ---------------------------------------------------------------------------------------
// The script's calls.

int LuaSend(lua_State* lua) {
    std::string text = ArgString(lua, 1, "send", "the text");
    std::string ending = "\r";
    if (!lua_isnoneornil(lua, 2)) {
        std::string name = ArgString(lua, 2, "send", "the ending");
        auto row = std::find_if(std::begin(kEndings), std::end(kEndings),
                                [&](const SEndingName& e) { return name == e.m_pszName; });
        if (row == std::end(kEndings)) UsageError(lua, "send: unknown ending '" + name + "' (CR, LF, CRLF, none)");
        ending = row->m_pszBytes;
    }
    CheckTheLine(lua);
    CheckDone(lua, StateOf(lua).m_port.Send(text + ending));
    return 0;
}

int LuaSendHex(lua_State* lua) {
    std::string text = ArgString(lua, 1, "send_hex", "the hex pairs");
    std::string bytes;
    int digits = 0;
    int high = 0;
    for (char c : text) {
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        else if (c == ' ' || c == '\t' || c == ',') continue;
        if (value < 0) UsageError(lua, "send_hex: '" + EscapedBytes(std::string(1, c)) + "' is not a hex digit");
        if (digits++ % 2 == 0) high = value * 16;
        else bytes += static_cast<char>(high + value);
    }
    if (digits % 2 != 0) UsageError(lua, "send_hex: an odd number of hex digits");
    CheckTheLine(lua);
    CheckDone(lua, StateOf(lua).m_port.Send(bytes));
    return 0;
}

int LuaExpect(lua_State* lua) {
    std::string pattern = ArgString(lua, 1, "expect", "the pattern");
    int ms = ArgMs(lua, 2, "expect");
    ValidatePattern(lua, pattern, "expect");
    lua_settop(lua, 2);
    SMatch match;
    bool found = WaitFor(lua, ms, true, kWaitSlice, [&] {
        lua_settop(lua, 2);
        match = Find(lua, pattern, true, "expect");
        return match.m_bFound;
    });
    SState& st = StateOf(lua);
    if (!found) CheckFailure(lua, TimedOut("expect '" + EscapedBytes(pattern) + "'", ms, st.m_strReceived));
    st.m_strReceived.erase(0, match.m_nEnd);
    return lua_gettop(lua) - 2;
}

int LuaExpectAny(lua_State* lua) {
    if (!lua_istable(lua, 1)) UsageError(lua, "expect_any: the patterns must be a table of strings");
    std::vector<std::string> patterns;
    for (lua_Integer i = 1;; ++i) {
        if (lua_rawgeti(lua, 1, i) == LUA_TNIL) {
            lua_pop(lua, 1);
            break;
        }
        if (!lua_isstring(lua, -1)) UsageError(lua, "expect_any: pattern " + std::to_string(i) + " is not a string");
        patterns.emplace_back(lua_tostring(lua, -1));
        lua_pop(lua, 1);
    }
    if (patterns.empty()) UsageError(lua, "expect_any: no patterns");
    int ms = ArgMs(lua, 2, "expect_any");
    for (const std::string& pattern : patterns) ValidatePattern(lua, pattern, "expect_any");
    lua_settop(lua, 2);
    std::size_t chosen = 0;
    SMatch best;
    bool found = WaitFor(lua, ms, true, kWaitSlice, [&] {
        best = SMatch{};
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            SMatch m = Find(lua, patterns[i], false, "expect_any");
            if (m.m_bFound && (!best.m_bFound || m.m_nStart < best.m_nStart)) {
                best = m;
                chosen = i;
            }
        }
        return best.m_bFound;
    });
    SState& st = StateOf(lua);
    if (!found) {
        std::string names;
        for (const std::string& p : patterns) names += (names.empty() ? "'" : ", '") + EscapedBytes(p) + "'";
        CheckFailure(lua, TimedOut("expect_any " + names, ms, st.m_strReceived));
    }
    lua_pushinteger(lua, static_cast<lua_Integer>(chosen) + 1);
    Find(lua, patterns[chosen], true, "expect_any");
    st.m_strReceived.erase(0, best.m_nEnd);
    return lua_gettop(lua) - 2;
}

bool LineIsUp(lua_State* lua, DWORD bit) {
    DWORD status = 0;
    CheckDone(lua, StateOf(lua).m_port.ModemStatus(status));
    return (status & bit) != 0;
}

int LuaLine(lua_State* lua) {
    DWORD bit = ArgLine(lua, 1, "line");
    CheckTheLine(lua);
    lua_pushboolean(lua, LineIsUp(lua, bit));
    return 1;
}

int LuaWaitLine(lua_State* lua) {
    DWORD bit = ArgLine(lua, 1, "wait_line");
    std::string name = lua_tostring(lua, 1);
    bool level = ArgLevel(lua, 2, "wait_line");
    int ms = ArgMs(lua, 3, "wait_line");
    bool reached = WaitFor(lua, ms, true, kLineSlice, [&] { return LineIsUp(lua, bit) == level; });
    if (!reached)
        CheckFailure(lua, "wait_line " + name + " " + (level ? "on" : "off") + " timed out after " + std::to_string(ms) +
                            " ms");
    lua_pushboolean(lua, 1);
    return 1;
}

int LuaWaitEvent(lua_State* lua) {
    int kind = ArgEvent(lua, 1, "wait_event");
    int ms = ArgMs(lua, 2, "wait_event");
    SState& st = StateOf(lua);
    bool came = WaitFor(lua, ms, true, kWaitSlice, [&] { return st.m_feed.EventCount(kind) > st.m_eventsTaken[kind]; });
    if (!came)
        CheckFailure(lua, std::string("wait_event ") + kEventNames[kind].m_pszName + " timed out after " +
                            std::to_string(ms) + " ms");
    st.m_eventsTaken[kind] = st.m_feed.EventCount(kind);
    lua_pushboolean(lua, 1);
    return 1;
}

int Control(lua_State* lua, ELinkControl line, const char* fn) {
    bool on = ArgLevel(lua, 1, fn);
    CheckTheLine(lua);
    CheckDone(lua, StateOf(lua).m_port.Control(line, on));
    return 0;
}
int LuaDtr(lua_State* lua) { return Control(lua, ELinkControl::Dtr, "dtr"); }
int LuaRts(lua_State* lua) { return Control(lua, ELinkControl::Rts, "rts"); }

void Sleep(lua_State* lua, int ms) { WaitFor(lua, ms, false, kWaitSlice, [] { return false; }); }

int LuaBrk(lua_State* lua) {
    if (lua_isnoneornil(lua, 1)) UsageError(lua, "brk: the break's length in milliseconds is missing");
    int ms = ArgMs(lua, 1, "brk");
    CheckTheLine(lua);
    SState& st = StateOf(lua);
    CheckDone(lua, st.m_port.Control(ELinkControl::Break, true));
    Sleep(lua, ms);
    CheckDone(lua, st.m_port.Control(ELinkControl::Break, false));
    return 0;
}

int LuaSleep(lua_State* lua) {
    if (lua_isnoneornil(lua, 1)) UsageError(lua, "sleep: the time in milliseconds is missing");
    Sleep(lua, ArgMs(lua, 1, "sleep"));
    return 0;
}

std::string Joined(lua_State* lua) {
    std::string text;
    int count = lua_gettop(lua);
    for (int i = 1; i <= count; ++i) {
        if (i > 1) text += ' ';
        text += SafeToString(lua, i);
    }
    return text;
}

int LuaLog(lua_State* lua) {
    std::wstring text = wl::FromUtf8Lenient(Joined(lua));
    DbgPrintf("script: %ls\n", text.c_str());
    return 0;
}

// Milliseconds on the monotonic clock, with a fraction: for timing round trips.
int LuaNowMs(lua_State* lua) {
    auto since = Clock::now().time_since_epoch();
    lua_pushnumber(lua, std::chrono::duration<double, std::milli>(since).count());
    return 1;
}

std::wstring SettingText(lua_State* lua, const char* key) {
    lua_pushstring(lua, key);
    if (lua_rawget(lua, 1) == LUA_TNIL) {
        lua_pop(lua, 1);
        return L"";
    }
    if (!lua_isstring(lua, -1)) UsageError(lua, std::string("setting: ") + key + " must be a number or a text");
    std::wstring text = wl::FromUtf8Lenient(lua_tostring(lua, -1));
    lua_pop(lua, 1);
    return text;
}

// Each key with the check of its text and what the check says it wants.
struct SSettingKey {
    const char* m_pszKey;
    bool (*m_pfnTakes)(const std::wstring& text);
    const char* m_pszWants;
};
constexpr SSettingKey kSettingKeys[] = {
    {"speed", [](const std::wstring& t) { DWORD b = 0; return ParseRate(t, &b); }, "a rate (a whole number of baud above 0)"},
    {"frame", [](const std::wstring& t) { SLineSettings s; return ParseFrame(t, &s); },
     "a frame (5-8 data bits, n/e/o/m/s, 1 or 2 stop bits)"},
    {"flow", [](const std::wstring& t) { EFlowControl f = EFlowControl::None; return ParseFlowName(t, &f); },
     "a flow control (none, rtscts, xonxoff)"},
};

// setting{speed = 9600, frame = "8n1", flow = "rtscts"}
int LuaSetting(lua_State* lua) {
    if (!lua_istable(lua, 1)) UsageError(lua, "setting: give a table, setting{speed=9600, frame=\"8n1\"}");
    lua_pushnil(lua);
    while (lua_next(lua, 1) != 0) {
        lua_pop(lua, 1);
        std::string key = lua_type(lua, -1) == LUA_TSTRING ? lua_tostring(lua, -1) : "";
        if (std::none_of(std::begin(kSettingKeys), std::end(kSettingKeys),
                         [&](const SSettingKey& row) { return key == row.m_pszKey; }))
            UsageError(lua, "setting: unknown key (speed, frame, flow)");
    }
    std::wstring texts[3];
    for (int i = 0; i < 3; ++i) {
        const SSettingKey& row = kSettingKeys[i];
        texts[i] = SettingText(lua, row.m_pszKey);
        if (!texts[i].empty() && !row.m_pfnTakes(texts[i]))
            UsageError(lua, std::string("setting: ") + row.m_pszKey + " '" + wl::ToUtf8(texts[i]) + "' is not " + row.m_pszWants);
    }
    if (texts[0].empty() && texts[1].empty() && texts[2].empty()) UsageError(lua, "setting: nothing to set");
    CheckTheLine(lua);
    CheckDone(lua, StateOf(lua).m_port.Setting(texts[0], texts[1], texts[2]));
    return 0;
}

// step(name, fn [, {fatal=true}])
int LuaStep(lua_State* lua) {
    SState& st = StateOf(lua);
    std::string name = ArgString(lua, 1, "step", "the step's name");
    if (!lua_isfunction(lua, 2)) UsageError(lua, "step: the second argument must be a function");
    bool fatal = false;
    if (lua_istable(lua, 3)) {
        lua_pushliteral(lua, "fatal");
        lua_rawget(lua, 3);
        fatal = lua_toboolean(lua, -1) != 0;
        lua_pop(lua, 1);
    }
    if (st.m_bInStep) UsageError(lua, "step: '" + name + "' inside another step");
    SStepResult result;
    result.m_strName = name;
    result.m_nLine = CallerLine(lua);
    if (st.m_run.Listener()) st.m_run.Listener()->OnStepStarted(name, result.m_nLine);
    std::wstring wideName = wl::FromUtf8Lenient(name);
    DbgPrintf("script: step '%ls' begins\n", wideName.c_str());
    st.m_bInStep = true;
    Clock::time_point start = Clock::now();
    lua_pushvalue(lua, 2);
    int status = lua_pcall(lua, 0, 0, 0);
    st.m_bInStep = false;
    result.m_dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.m_bPassed = status == LUA_OK;
    if (!result.m_bPassed) {
        result.m_strFailure = SafeToString(lua, -1);
        if (status == LUA_ERRMEM || st.m_sandbox.HitCap()) MustEnd(st);
    }
    std::wstring failure = wl::FromUtf8Lenient(result.m_strFailure);
    DbgPrintf("script: step '%ls' %ls (%d ms)%ls%ls\n", wideName.c_str(), result.m_bPassed ? L"passed" : L"failed",
              static_cast<int>(result.m_dSeconds * 1000), failure.empty() ? L"" : L": ", failure.c_str());
    st.m_steps.push_back(result);
    if (st.m_run.Listener()) st.m_run.Listener()->OnStepEnded(result);
    if (result.m_bPassed) return 0;
    // A step's failure ends the step; a wrong call, the run's end or a fatal step end
    // the script as well, with the same message.
    if (fatal) st.m_bFatalStep = true;
    if (st.m_bUsageError || !st.m_strAbort.empty() || fatal) Raise(lua, result.m_strFailure);
    lua_settop(lua, 0);
    return 0;
}

constexpr luaL_Reg kCalls[] = {
    {"send", Guarded<LuaSend>},
    {"send_hex", Guarded<LuaSendHex>},
    {"expect", Guarded<LuaExpect>},
    {"expect_any", Guarded<LuaExpectAny>},
    {"line", Guarded<LuaLine>},
    {"wait_line", Guarded<LuaWaitLine>},
    {"wait_event", Guarded<LuaWaitEvent>},
    {"dtr", Guarded<LuaDtr>},
    {"rts", Guarded<LuaRts>},
    {"brk", Guarded<LuaBrk>},
    {"sleep", Guarded<LuaSleep>},
    {"log", Guarded<LuaLog>},
    {"print", Guarded<LuaLog>},
    {"step", Guarded<LuaStep>},
    {"setting", Guarded<LuaSetting>},
    {"now_ms", LuaNowMs},
    {nullptr, nullptr},
};

// A folder opens as a stream too, and reads as nothing: it is said, not run as an empty script.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& why) {
    std::error_code kind;
    if (std::filesystem::is_directory(path, kind)) {
        why = "it is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code error(errno, std::generic_category());
        why = error.message();
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        why = "it cannot be read";
        return false;
    }
    text = all.str();
    return true;
}

}  // namespace

CScriptRun::CScriptRun(IScriptPort& port, SScriptOptions options, IScriptListener* listener)
    : m_port(port), m_options(options), m_pListener(listener) {}


namespace {

// The end of a script that could not run, named by its path.
SScriptResult ErrorResult(const std::string& path, std::string message) {
    SScriptResult result;
    result.m_strName = BaseName(path);
    result.m_eEnd = EScriptEnd::Error;
    result.m_strError = std::move(message);
    return result;
}

// The message Lua left on the top of the stack.
std::string TopMessage(lua_State* lua) {
    std::size_t length = 0;
    const char* m = lua_type(lua, -1) == LUA_TSTRING ? lua_tolstring(lua, -1, &length) : nullptr;
    return m ? std::string(m, length) : "error object is not a string";
}

}  // namespace

bool LoadScript(const std::string& path, const SScriptOptions& options, SScriptSource* source, SScriptResult* failure) {
    std::string why;
    if (!ReadWholeFile(path, source->m_strText, why)) {
        *failure = ErrorResult(path, path + ": cannot read the script: " + why);
        return false;
    }
    // Compiled in a state of its own with the run's cap, and let go: nothing of it runs.
    std::string folder = std::filesystem::path(path).parent_path().string();
    CSandbox sandbox(folder.empty() ? "." : folder, options.m_nMemoryCap);
    lua_State* lua = sandbox.State();
    if (!lua) {
        *failure = ErrorResult(path, path + ": no memory for the script's state");
        return false;
    }
    if (sandbox.LoadText(source->m_strText, path) != LUA_OK) {
        *failure = ErrorResult(path, sandbox.HitCap() ? path + ": " + sandbox.CapText() : TopMessage(lua));
        return false;
    }
    source->m_strPath = path;
    return true;
}

SScriptResult CScriptRun::RunFile(const std::string& path) {
    std::string text;
    std::string why;
    if (!ReadWholeFile(path, text, why)) return ErrorResult(path, path + ": cannot read the script: " + why);
    return RunText(text, path);
}

SScriptResult CScriptRun::RunText(const std::string& text, const std::string& path) {
    SScriptResult result;
    result.m_strName = BaseName(path);
    std::string folder = std::filesystem::path(path).parent_path().string();
    SState st(*this, m_port, folder.empty() ? "." : folder);
    lua_State* lua = st.m_sandbox.State();
    if (!lua) {
        result.m_eEnd = EScriptEnd::Error;
        result.m_strError = path + ": no memory for the script's state";
        return result;
    }
    st.m_sandbox.SetUser(&st);
    for (const luaL_Reg* call = kCalls; call->name; ++call) {
        lua_pushcfunction(lua, call->func);
        lua_setglobal(lua, call->name);
    }
    st.m_feed.Listen(true);
    for (int kind = 0; kind < kEventKinds; ++kind) st.m_eventsTaken[kind] = st.m_feed.EventCount(kind);
    st.m_nClosures = st.m_feed.Closures();
    st.m_nHangUps = st.m_feed.HangUps();
    if (m_options.m_timeout.count() > 0) st.m_deadline = Clock::now() + m_options.m_timeout;
    lua_sethook(lua, OnHook, LUA_MASKCOUNT, m_options.m_nHookInstructions);

    std::wstring widePath = wl::FromUtf8Lenient(path);
    DbgPrintf("script: %ls begins\n", widePath.c_str());
    Clock::time_point start = Clock::now();
    int status = st.m_sandbox.LoadText(text, path);
    if (status == LUA_OK) status = lua_pcall(lua, 0, 0, 0);
    result.m_dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    st.m_feed.Listen(false);
    std::string message;
    if (status != LUA_OK) {
        message = TopMessage(lua);
        if (status == LUA_ERRMEM || st.m_sandbox.HitCap()) {
            MustEnd(st);
            message = path + ": " + st.m_sandbox.CapText();
        }
    }
    result.m_steps = st.m_steps;
    if (status == LUA_OK) {
        bool anyFailed = std::any_of(st.m_steps.begin(), st.m_steps.end(), [](const SStepResult& s) { return !s.m_bPassed; });
        result.m_eEnd = anyFailed ? EScriptEnd::Failed : EScriptEnd::Passed;
    } else if (st.m_bFatalStep && st.m_strAbort.empty() && !st.m_bUsageError) {
        result.m_eEnd = EScriptEnd::Failed;
    } else if (!st.m_bUsageError && st.m_strAbort.empty() && message == st.m_strLastCheck) {
        // A check outside any step: the script is its own case, and it failed.
        SStepResult whole;
        whole.m_strName = result.m_strName;
        whole.m_strFailure = message;
        whole.m_dSeconds = result.m_dSeconds;
        result.m_steps.push_back(whole);
        result.m_eEnd = EScriptEnd::Failed;
    } else {
        result.m_eEnd = EScriptEnd::Error;
        result.m_strError = message;
    }
    // A script without steps that ran through is one case that passed.
    if (result.m_steps.empty() && result.m_eEnd == EScriptEnd::Passed) {
        SStepResult whole;
        whole.m_strName = result.m_strName;
        whole.m_bPassed = true;
        whole.m_dSeconds = result.m_dSeconds;
        result.m_steps.push_back(whole);
    }
    static constexpr const wchar_t* kEndWords[] = {L"passed", L"failed", L"ended with an error"};
    std::wstring error = wl::FromUtf8Lenient(result.m_strError);
    DbgPrintf("script: %ls %ls%ls%ls\n", widePath.c_str(), kEndWords[static_cast<int>(result.m_eEnd)],
              error.empty() ? L"" : L": ", error.c_str());
    return result;
}

}  // namespace wl::script
