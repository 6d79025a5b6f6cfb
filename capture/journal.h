// CJournal: the capture, a journal of everything that crossed the line, in memory only.
//
// Principles of operation. Writers (NHthread for what it read and the line events it
// saw, whichever thread runs the transmit pump for what it wrote, the user-interface
// thread for control-line changes, open and close) append records; an append copies the
// bytes into the current chunk under a short writer lock that no reader ever takes, and
// publishes the record with a release store. Readers (the capture window, the timeline)
// take a CJournalSnapshot on their own thread: a consistent list of chunks that keeps
// them alive however long the reader looks, so a reader never makes a writer wait and a
// writer never waits for a reader. Records are numbered from 0 in the order they were
// appended; at the memory bound the oldest chunk goes whole, and the numbers of what
// stays do not change, so the first number still kept is the count of records dropped.
// Nothing is written to disk. The journal outlives every thread that appends to it.
//
// Error contract: appends never fail and never block on a reader; a record too long
// for one chunk is cut into several of the same kind. Reads of a number outside a
// snapshot's [Begin, End) return false and leave the record untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace wl::capture {

// What a record stands for. The values are stored; keep them.
enum class ERecordKind : std::uint8_t {
    Received = 1,     // m_bytes: what one read of the receive step returned
    Transmitted = 2,  // m_bytes: what the transmit pump handed to the port in one write
    LineEvent = 3,    // m_dwEventMask (EV_* bits), m_dwModemStatus (MS_* bits) read for it
    ControlLine = 4,  // m_eLine, m_bOn, m_bOk: a change the console made to a control line
    Open = 5,         // m_bytes: the port name, UTF-8
    Close = 6,        // no payload
    OpenFailure = 7,  // m_bytes: the port name, UTF-8; m_dwError: the system's code
    HangUp = 8,       // m_dwError: the system's code of the failed event wait
    // Reconnect after a replug: the gap in what was seen of the line runs from Waiting
    // (after the hang-up, the adapter waited for) to Returned (it is back and open again).
    Waiting = 9,      // no payload
    Returned = 10,    // m_bytes: the port name, UTF-8
    // A mark of the console's own between the line's records: a script's step starting
    // and ending with its verdict, so the capture and the timeline show where it was.
    Mark = 11,        // m_bytes: the mark's text, UTF-8
    // Transmitted records are made as the bytes are handed to the port, before its write,
    // so that they come before the answers they cause; bytes of them that then did not go
    // out (the write failed; taken back, or the port closed, before the port took them)
    // are this record's, the last transmitted ones in order. Sent later, they are
    // Transmitted again then.
    Unsent = 12,      // m_bytes: those not sent; m_dwError: the system's code of why
};

// The control lines the console drives. The values are stored; keep them.
enum class EControlLine : std::uint8_t { Dtr = 0, Rts = 1, Break = 2, Ir = 3 };

// One record as a reader sees it. The bytes point into the journal's memory and stay
// valid while the snapshot they were read from lives.
struct SRecord {
    std::uint64_t m_qwIndex = 0;
    // Microseconds on the monotonic clock since the journal began.
    std::int64_t m_tUs = 0;
    ERecordKind m_eKind = ERecordKind::Close;
    std::span<const std::uint8_t> m_bytes;
    std::uint32_t m_dwEventMask = 0;
    std::uint32_t m_dwModemStatus = 0;
    EControlLine m_eLine = EControlLine::Dtr;
    bool m_bOn = false;
    bool m_bOk = false;
    std::uint32_t m_dwError = 0;
    // An open's output lines as read at the open: kOutputsKnown with kOutputDtr and
    // kOutputRts for those on; 0 when not read.
    std::uint32_t m_dwOutputs = 0;

    bool IsData() const { return m_eKind == ERecordKind::Received || m_eKind == ERecordKind::Transmitted; }
};

inline constexpr std::uint32_t kOutputDtr = 1u << 0;
inline constexpr std::uint32_t kOutputRts = 1u << 1;
inline constexpr std::uint32_t kOutputsKnown = 1u << 31;

struct SChunk;

// A consistent view of the journal, taken and used on one reader thread. Cheap to take
// (it copies a list of chunk pointers); take a fresh one to see what came since.
class CJournalSnapshot {
public:
    CJournalSnapshot() = default;

    // The numbers of the records in view: [Begin, End). Begin is also the count of
    // records dropped at the memory bound since the journal began.
    std::uint64_t Begin() const { return m_qwBegin; }
    std::uint64_t End() const { return m_qwEnd; }
    std::uint64_t Size() const { return m_qwEnd - m_qwBegin; }
    std::uint64_t Dropped() const { return m_qwBegin; }
    // Bytes of received and transmitted data dropped with those records.
    std::uint64_t DroppedDataBytes() const { return m_qwDroppedBytes; }

    bool Read(std::uint64_t index, SRecord& out) const;
    // The first record at or after timeUs (End() when there is none): a binary search.
    std::uint64_t FindTime(std::int64_t timeUs) const;

    // Calls visit(const SRecord&) for each record of [begin, end) within the view, in
    // order; stops early when visit returns false.
    template <typename Visit>
    void ForEach(std::uint64_t begin, std::uint64_t end, Visit&& visit) const {
        SRecord record;
        for (std::uint64_t i = begin < m_qwBegin ? m_qwBegin : begin; i < end && i < m_qwEnd; ++i) {
            if (!Read(i, record)) return;
            if (!visit(static_cast<const SRecord&>(record))) return;
        }
    }

private:
    friend class CJournal;
    std::vector<std::shared_ptr<const SChunk>> m_chunks;
    std::uint64_t m_qwBegin = 0;
    std::uint64_t m_qwEnd = 0;
    std::uint64_t m_qwDroppedBytes = 0;

    const SChunk* ChunkOf(std::uint64_t index) const;
    // The chunk the last read found: a walk along the records finds the next there.
    // A snapshot belongs to one thread, so this needs no guard.
    mutable std::size_t m_nHint = 0;
};

class CJournal {
public:
    // The bound in bytes of memory for records, every overhead included; 0 takes the
    // default (256 MB, or WRENLINE_CAPTURE_MB when it names a whole number of megabytes).
    explicit CJournal(std::size_t boundBytes = 0);
    ~CJournal();
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    // Appends, from any thread.
    void AppendData(ERecordKind kind, const std::uint8_t* data, std::size_t count);
    void AppendLineEvent(std::uint32_t eventMask, std::uint32_t modemStatus);
    void AppendControlLine(EControlLine line, bool on, bool ok);
    // outputs: the output lines' levels read at the open (kOutputsKnown and the bits of
    // those that are on), 0 when they could not be read.
    void AppendOpen(std::string_view port, std::uint32_t outputs = 0);
    void AppendClose();
    void AppendOpenFailure(std::string_view port, std::uint32_t error);
    void AppendHangUp(std::uint32_t error);
    void AppendWaiting();
    void AppendReturned(std::string_view port);
    // text is cut at 1 KB.
    void AppendMark(std::string_view text);
    // Cut into records of 1 KB, as data is.
    void AppendUnsent(const std::uint8_t* data, std::size_t count, std::uint32_t error);

    // Reads, from any thread.
    CJournalSnapshot Snapshot() const;
    // The number the next record will get: a cheap check for news without a snapshot.
    std::uint64_t RecordCount() const;
    // Microseconds since the Unix epoch at which the journal began (its time 0).
    std::int64_t StartWallUs() const { return m_tStartWallUs; }
    // Microseconds on the journal's clock now.
    std::int64_t NowUs() const;
    // The bound and the memory held now (chunks allocated for records).
    std::size_t BoundBytes() const { return m_nBoundBytes; }
    std::size_t MemoryBytes() const;

    // The default bound: WRENLINE_CAPTURE_MB when set to a whole number from 1 to
    // 1048576, else 256 MB. Exposed for tests.
    static std::size_t DefaultBoundBytes(const char* envValue);

private:
    struct SState;
    void Append(ERecordKind kind, std::uint32_t a, std::uint32_t b, const std::uint8_t* data, std::size_t count);
    // Bytes in records of at most 1 KB, each with the word a.
    void AppendPieces(ERecordKind kind, std::uint32_t a, const std::uint8_t* data, std::size_t count);

    std::size_t m_nBoundBytes;
    std::int64_t m_tStartWallUs;
    std::int64_t m_tStartMonoUs;
    std::unique_ptr<SState> m_pState;
};

// The time of a record as wall-clock microseconds since the Unix epoch.
inline std::int64_t WallTimeUs(const CJournal& journal, const SRecord& record) {
    return journal.StartWallUs() + record.m_tUs;
}

}  // namespace wl::capture
