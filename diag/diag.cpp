#include "diag/diag.h"

#include "platform/core/append_file.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/core/window.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

std::atomic<IDbgListSink*> g_pDbgDlg{nullptr};

namespace {

// The C locale's formatter would stop at the first wide character above 0x7F; ours goes
// through UTF-8, which takes up to four bytes a character, so the narrow buffer holds a
// whole line of kDbgMaxChars characters whatever they are.
constexpr std::size_t kNarrowBytes = 4 * static_cast<std::size_t>(kDbgMaxChars + 1);
constexpr std::size_t kWideChars = kDbgMaxChars + 1;

wl::CAppendFile& LogFile() {
    // Never destroyed: a late thread may still log at exit.
    static auto* file = new wl::CAppendFile("\\x.log");
    return *file;
}

// A line of the log is mostly short: it is formatted on the stack, and only a longer one
// takes the call's two heap buffers.
constexpr std::size_t kShortBytes = 1024;

// Formats one call's text into out, through the call's two heap buffers; false (and a
// word on the debugger output) when they cannot be taken.
bool FormatLongV(const char* format, va_list args, std::wstring& out) {
    std::unique_ptr<char[]> narrow(new (std::nothrow) char[kNarrowBytes]);
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[kWideChars]);
    if (!narrow || !wide) {
        OutputDebugStringW(L"wrenline: no memory for a log line\n");
        return false;
    }
    int n = wl::FormatNarrowV(narrow.get(), kNarrowBytes, format, args);
    if (n < 0) narrow[0] = '\0';
    std::wstring text = wl::FromUtf8Lenient(narrow.get());
    narrow.reset();
    std::size_t length = std::min(text.size(), static_cast<std::size_t>(kDbgMaxChars));
    text.copy(wide.get(), length);
    wide[length] = L'\0';
    out.assign(wide.get(), length);
    return true;
}

// The same text as FormatLongV gives, without the heap when it is short: a short text is
// never cut, since its characters are fewer than its bytes.
bool FormatV(const char* format, va_list args, std::wstring& out) {
    if (format == nullptr) format = "";
    char small[kShortBytes];
    va_list again;
    va_copy(again, args);
    int n = wl::FormatNarrowV(small, sizeof small, format, args);
    bool ok = true;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        // As a C string, as the long form reads it: a zero character formatted into the
        // text ends it there.
        out = wl::FromUtf8Lenient(small);
    } else {
        ok = FormatLongV(format, again, out);
    }
    va_end(again);
    return ok;
}

std::wstring Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text;
    FormatV(format, args, text);
    va_end(args);
    return text;
}

void AppendToFile(const wchar_t* text) {
    std::string bytes = wl::ToUtf8(text);
    // A log file that cannot be written has nowhere to say so; the other sinks still carry
    // the line.
    (void)LogFile().Append(bytes.data(), bytes.size());
}

// Texts that belong together (a failed call's name and its error line) reach the list as
// one unit, so nothing the other thread appends comes between them; each text still goes
// to the debugger output and the file as a call of its own, in order.
void OutputTogether(const std::vector<std::wstring>& texts) {
    for (const std::wstring& text : texts) OutputDebugStringW(text.c_str());
    auto fileAppends = [&texts] {
        for (const std::wstring& text : texts) AppendToFile(text.c_str());
    };
    IDbgListSink* dialog = g_pDbgDlg.load(std::memory_order_acquire);
    if (dialog != nullptr && dialog->GetSafeHwnd() != nullptr) {
        std::vector<CString> list(texts.begin(), texts.end());
        dialog->AppendLogOutput(list, fileAppends);
    } else {
        fileAppends();
    }
}

}  // namespace

void DbgOutput(const wchar_t* text) {
    if (text == nullptr) return;
    OutputTogether({std::wstring(text)});
}

void DbgPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text;
    bool ok = FormatV(format, args, text);
    va_end(args);
    if (ok) DbgOutput(text.c_str());
}

void DbgError(const char* format, ...) {
    DWORD code = GetLastError();
    va_list args;
    va_start(args, format);
    std::vector<std::wstring> texts(1);
    bool ok = FormatV(format, args, texts[0]);
    va_end(args);
    if (!ok) texts.clear();

    wchar_t* text = nullptr;
    DWORD got = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                               nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (got != 0) {
        texts.push_back(Format("ERROR: %ls\n", text));
    } else {
        texts.push_back(Format("UNKNOWNERROR: 0x%08lx\n", static_cast<unsigned long>(code)));
    }
    if (text) LocalFree(text);
    OutputTogether(texts);
}
