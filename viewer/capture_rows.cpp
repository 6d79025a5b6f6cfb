// The rows of the capture window; the principles are in capture_rows.h.
#include "viewer/capture_rows.h"

#include "link/serial_link.h"
#include "platform/core/kernel.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace wl::viewer {

using wl::capture::ERecordKind;
using wl::capture::SRecord;

namespace {

struct SKindRow {
    ERecordKind m_eRecord;
    ERowKind m_eRow;
};
// Record kinds without an entry here (open, close, a failed open, a hang-up and the like) become
// Session rows, through the fallback at the end of KindOf.
constexpr SKindRow kRowKinds[] = {
    {ERecordKind::Received, ERowKind::Received}, {ERecordKind::Transmitted, ERowKind::Sent},
    {ERecordKind::LineEvent, ERowKind::Event},   {ERecordKind::ControlLine, ERowKind::Control},
    {ERecordKind::Mark, ERowKind::Step},
};

struct SKindTexts {
    ERowKind m_eKind;
    const char* m_szMark;
    const char* m_szSpoken;
};
constexpr SKindTexts kKindTexts[] = {
    {ERowKind::Received, "RX", "received"},   {ERowKind::Sent, "TX", "sent"},
    {ERowKind::Event, "EVT", "line event"},   {ERowKind::Control, "CTL", "control line"},
    {ERowKind::Session, "LINK", "port"},       {ERowKind::Step, "STEP", "script step"},
};

const SKindTexts& TextsOf(ERowKind kind) {
    for (const SKindTexts& texts : kKindTexts)
        if (texts.m_eKind == kind) return texts;
    // Reached only by a kind without an entry; the first entry is returned because the reference
    // needs something that exists.
    return kKindTexts[0];
}

struct SLineName {
    wl::capture::EControlLine m_eLine;
    const wchar_t* m_szName;
};
constexpr SLineName kLineNames[] = {
    {wl::capture::EControlLine::Dtr, L"DTR"},
    {wl::capture::EControlLine::Rts, L"RTS"},
    {wl::capture::EControlLine::Break, L"BREAK"},
    {wl::capture::EControlLine::Ir, L"IR"},
};

const wchar_t* LineName(wl::capture::EControlLine line) {
    for (const SLineName& row : kLineNames)
        if (row.m_eLine == line) return row.m_szName;
    return L"?";
}

// Each byte becomes the character of the same value, with no decoding. The elements are unsigned,
// so 0xE9 widens to 0x00E9.
std::wstring Widen(std::span<const std::uint8_t> bytes) { return std::wstring(bytes.begin(), bytes.end()); }

// "error 2 (no such file)": the code, and the system's text when it has one.
std::wstring ErrorText(std::uint32_t code) {
    std::wstring text = L"error " + std::to_wstring(code);
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in message, hence
    // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 as they
    // are, since no arguments are passed.
    DWORD got = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                               nullptr, code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    if (got > 0 && message != nullptr) {
        // System messages usually end in a line break, which would split the row's text before the
        // closing bracket, so the loop below trims it.
        std::wstring reason(message, got);
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ')) reason.pop_back();
        text += L" (" + reason + L")";
    }
    if (message != nullptr) LocalFree(message);
    return text;
}

// Sets value only when it returns true; both letter cases are accepted, so 'd' and 'D' both give
// 13.
bool HexDigit(wchar_t c, int& value) {
    if (c >= L'0' && c <= L'9') value = c - L'0';
    else if (c >= L'a' && c <= L'f') value = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') value = c - L'A' + 10;
    else return false;
    return true;
}

}  // namespace

const char* KindMark(ERowKind kind) { return TextsOf(kind).m_szMark; }
const char* KindSpoken(ERowKind kind) { return TextsOf(kind).m_szSpoken; }

// The error kinds append the system's text through ErrorText, and byte payloads are widened one
// character a byte. Kinds without a case of their own show their bytes alone.
std::wstring DescribeRecord(const SRecord& record) {
    switch (record.m_eKind) {
    case ERecordKind::LineEvent:
        return L"line event" + std::wstring(EventMaskText(record.m_dwEventMask)) + L"; modem" +
               std::wstring(ModemStatusText(record.m_dwModemStatus));
    case ERecordKind::ControlLine:
        return std::wstring(LineName(record.m_eLine)) + (record.m_bOn ? L" on" : L" off") + (record.m_bOk ? L"" : L": refused");
    case ERecordKind::Open:
        return L"open " + Widen(record.m_bytes);
    case ERecordKind::Close:
        return L"close";
    case ERecordKind::OpenFailure:
        return L"open " + Widen(record.m_bytes) + L" failed: " + ErrorText(record.m_dwError);
    case ERecordKind::HangUp:
        return L"hang-up: " + ErrorText(record.m_dwError);
    case ERecordKind::Waiting:
        return L"waiting for the adapter (nothing seen of the line from here)";
    case ERecordKind::Returned:
        return L"adapter back: " + Widen(record.m_bytes) + L" open again (the gap ends)";
    case ERecordKind::Unsent:
        return L"not sent, " + ErrorText(record.m_dwError) + L": " + Widen(record.m_bytes);
    case ERecordKind::Mark:
        // A mark's bytes are decoded as UTF-8, unlike the other payloads, so a character of
        // several bytes becomes readable text.
        return wl::FromUtf8Lenient(std::string_view(reinterpret_cast<const char*>(record.m_bytes.data()), record.m_bytes.size()));
    default:
        return Widen(record.m_bytes);
    }
}

namespace {

// Local time to the microsecond, with the date or without; two-digit fields, a year of
// at most six digits and six digits of microseconds fit 40 characters whatever the time.
std::wstring WallClockText(std::int64_t wallUs, bool withDate) {
    // Whole seconds go to the calendar conversion and the remainder is printed apart: 1500000
    // gives second 1 and ".500000".
    const std::time_t seconds = static_cast<std::time_t>(wallUs / 1000000);
    const long micros = static_cast<long>(wallUs % 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    wchar_t text[40];
    if (withDate) {
        std::swprintf(text, 40, L"%04d-%02d-%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900, local.tm_mon + 1,  // NOLINT(cert-err33-c)
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, micros);
    } else {
        std::swprintf(text, 40, L"%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min, local.tm_sec, micros);  // NOLINT(cert-err33-c)
    }
    return text;
}

}  // namespace

std::wstring TimeOfDayText(std::int64_t wallUs) { return WallClockText(wallUs, false); }
std::wstring DateTimeText(std::int64_t wallUs) { return WallClockText(wallUs, true); }

std::wstring SinceText(std::int64_t deltaUs) {
    wchar_t text[32];
    const wchar_t* sign = deltaUs < 0 ? L"-" : L"+";
    // The sign is printed apart from the magnitude because a whole part of zero would lose it:
    // -500000 divides to 0 seconds, yet must read "-0.500000". Zero reads "+0.000000".
    std::int64_t magnitude = deltaUs < 0 ? -deltaUs : deltaUs;
    // A sign, at most 13 digits of seconds (any 64-bit count of microseconds), a point and
    // six more digits fit 32 characters.
    // NOLINTNEXTLINE(cert-err33-c)
    std::swprintf(text, 32, L"%ls%lld.%06lld", sign, static_cast<long long>(magnitude / 1000000),
                  static_cast<long long>(magnitude % 1000000));
    return text;
}

// Separators and prefixes are skipped only between pairs: "0x0d,0x0a" gives the two bytes 0D 0A,
// while "0 d" and "0d0" fail. Text without a single pair also fails. After a failure, bytes may
// hold the pairs read so far, so use it only on true.
bool ParseHexQuery(const std::wstring& text, std::string& bytes) {
    bytes.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        wchar_t c = text[i];
        if (c == L' ' || c == L',' || c == L'\t') {
            ++i;
            continue;
        }
        // This test must come before the pair is read, or the 'x' would be taken for a bad second
        // digit.
        if (c == L'0' && i + 1 < text.size() && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
            i += 2;
            continue;
        }
        int high = 0;
        int low = 0;
        if (i + 1 >= text.size() || !HexDigit(text[i], high) || !HexDigit(text[i + 1], low)) return false;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return !bytes.empty();
}

std::uint64_t CCaptureRows::HexLinesOf(const SRow& row) {
    // Rounds up: 16 bytes take one line, 17 take (17 + 15) / 16 = 2. A row without bytes still
    // takes one line for its description.
    return row.m_nLength == 0 ? 1 : (row.m_nLength + kHexBytesPerLine - 1) / kHexBytesPerLine;
}

// The rows and m_nextRecord stay, so the next Update only adds what is new. Reading a row's
// content needs the snapshot, so Update must run before rows are shown again.
void CCaptureRows::Release() {
    m_view = wl::capture::CJournalSnapshot();
    m_bReleased = true;
}

// Takes a fresh snapshot, removes the rows whose records are gone, then turns the records from
// m_nextRecord on into rows. After a Release it goes through all this even when no record was
// added, because the snapshot has to be taken again.
bool CCaptureRows::Update(const wl::capture::CJournal& journal) {
    if (!m_bReleased && journal.RecordCount() == m_nextRecord) return false;
    m_bReleased = false;
    m_view = journal.Snapshot();
    DropBefore(m_view.Begin());
    // The journal dropped records before they were read here; reading resumes at the oldest one
    // still held.
    if (m_nextRecord < m_view.Begin()) {
        m_nextRecord = m_view.Begin();
        m_bOpen = false;
    }
    m_view.ForEach(m_nextRecord, m_view.End(), [this](const SRecord& record) {
        Add(record);
        return true;
    });
    m_nextRecord = m_view.End();
    return true;
}

// Rows lie in record order, so removing from the front is enough. A row goes as soon as the record
// it begins in is gone, even if it runs on into later ones. Counting each removal in m_dropped
// keeps the absolute numbers of the remaining rows unchanged.
void CCaptureRows::DropBefore(std::uint64_t record) {
    // Taken before any row is removed: if all of them go, the next row continues the hex numbering
    // from here instead of starting again at 0.
    m_hexNext = HexEnd();
    while (!m_rows.empty() && m_rows.front().m_qwRecord < record) {
        m_rows.pop_front();
        ++m_dropped;
    }
    if (m_rows.empty()) m_bOpen = false;
}

void CCaptureRows::PushRow(std::uint64_t record, std::uint32_t offset) {
    SRow row;
    row.m_qwRecord = record;
    row.m_nOffset = offset;
    row.m_qwHexLine = m_rows.empty() ? m_hexNext : m_rows.back().m_qwHexLine + HexLinesOf(m_rows.back());
    m_rows.push_back(row);
}

void CCaptureRows::Add(const SRecord& record) {
    if (record.IsData()) {
        AddData(record);
        return;
    }
    // Closing the row here makes data after this record start a new row, even if it is of the same
    // kind as before.
    m_bOpen = false;
    PushRow(record.m_qwIndex, 0);
}

// Splits a record at line ends and continues the open row across records. "ab\ncd" gives a closed
// row of 3 bytes and an open one at offset 3 with 2 bytes; a following "e\n" of the same kind
// extends that one to 4 and closes it.
void CCaptureRows::AddData(const SRecord& record) {
    if (m_bOpen && m_openKind != record.m_eKind) m_bOpen = false;
    const std::size_t size = record.m_bytes.size();
    std::size_t offset = 0;
    while (offset < size) {
        if (!m_bOpen) {
            PushRow(record.m_qwIndex, static_cast<std::uint32_t>(offset));
            m_bOpen = true;
            m_openKind = record.m_eKind;
        }
        SRow& row = m_rows.back();
        // Never zero, because a row that reaches kRowCut is closed below; each pass therefore
        // takes at least one byte and the loop ends.
        const std::size_t room = kRowCut - row.m_nLength;
        const std::uint8_t* begin = record.m_bytes.data() + offset;
        const std::uint8_t* limit = record.m_bytes.data() + std::min(size, offset + room);
        const std::uint8_t* lf = std::find(begin, limit, std::uint8_t{'\n'});
        // The LF belongs to the row it ends. One arriving just after a row was cut at kRowCut
        // becomes a row of its own.
        const std::uint8_t* end = lf == limit ? limit : lf + 1;
        row.m_nLength += static_cast<std::uint32_t>(end - begin);
        offset += static_cast<std::size_t>(end - begin);
        if (lf != limit || row.m_nLength == kRowCut) m_bOpen = false;
    }
}

ERowKind CCaptureRows::KindOf(std::uint64_t row) const {
    SRecord record;
    m_view.Read(At(row).m_qwRecord, record);
    for (const SKindRow& k : kRowKinds)
        if (k.m_eRecord == record.m_eKind) return k.m_eRow;
    return ERowKind::Session;
}

// A row built from several records has the time of the one it begins in.
std::int64_t CCaptureRows::TimeOf(std::uint64_t row) const {
    SRecord record;
    m_view.Read(At(row).m_qwRecord, record);
    return record.m_tUs;
}

void CCaptureRows::BytesOf(std::uint64_t row, std::string& out) const {
    out.clear();
    const SRow& r = At(row);
    std::size_t left = r.m_nLength;
    std::size_t offset = r.m_nOffset;
    SRecord record;
    // A row's records have consecutive indexes, since a record of another kind closes the row. The
    // offset applies to the first record only; later ones are read from their start.
    for (std::uint64_t i = r.m_qwRecord; left > 0 && m_view.Read(i, record); ++i) {
        if (offset >= record.m_bytes.size()) break;
        std::size_t take = std::min(left, record.m_bytes.size() - offset);
        out.append(reinterpret_cast<const char*>(record.m_bytes.data() + offset), take);
        left -= take;
        offset = 0;
    }
}

bool CCaptureRows::SpanOf(std::uint64_t row, std::string_view& out) const {
    const SRow& r = At(row);
    if (r.m_nLength == 0) return false;
    SRecord record;
    // A row that runs past the end of its first record has no single stretch of memory to point
    // at; the caller then uses BytesOf.
    if (!m_view.Read(r.m_qwRecord, record) || r.m_nOffset + r.m_nLength > record.m_bytes.size()) return false;
    // This is a view into the snapshot's bytes, not a copy; don't keep it past the next Update or
    // Release, which replace the snapshot.
    out = std::string_view(reinterpret_cast<const char*>(record.m_bytes.data()) + r.m_nOffset, r.m_nLength);
    return true;
}

std::wstring CCaptureRows::TextOf(std::uint64_t row) const {
    SRecord record;
    m_view.Read(At(row).m_qwRecord, record);
    if (!record.IsData()) return DescribeRecord(record);
    std::string bytes;
    BytesOf(row, bytes);
    std::wstring text;
    text.reserve(bytes.size());
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended into other
    // characters.
    for (char c : bytes) text += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return text;
}

std::uint64_t CCaptureRows::RowOfHexLine(std::uint64_t line) const {
    auto after = std::upper_bound(m_rows.begin(), m_rows.end(), line,
                                  [](std::uint64_t l, const SRow& r) { return l < r.m_qwHexLine; });
    if (after == m_rows.begin()) return Begin();
    return Begin() + static_cast<std::uint64_t>(std::prev(after) - m_rows.begin());
}

}  // namespace wl::viewer
