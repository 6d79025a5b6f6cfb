// Documented in file_send.h. Linux only: the file is read through POSIX calls, so that
// its identity can be checked while it is sent.
#if !defined(__linux__)
#error "sender/file_send.cpp reads files through Linux's POSIX calls"
#endif
#include "sender/file_send.h"

#include "diag/diag.h"
#include "link/serial_link.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wl::sender {

namespace {

// A slice that moved this much found a line that takes bytes as fast as they come.
constexpr std::uint64_t kFastBytes = 256;
// The longest wait between slices while the line is slower: well under the time the
// ring's 1024 bytes take to leave at 921600 baud, so the line never runs dry for it.
constexpr int kMaxWaitMs = 8;
// How often the file's name is checked against the file being read.
constexpr auto kLookAtFile = std::chrono::milliseconds(50);
// One read can feed many slices: what goes into the ring at a time is limited by its free room,
// not by this size.
constexpr std::size_t kReadBytes = std::size_t{64} * 1024;

std::wstring Reason(int error) {
    // The GNU strerror_r: thread-safe, and it returns the text (in text or its own).
    char text[256];
    return wl::FromUtf8Lenient(strerror_r(error, text, sizeof text));
}

// Returns a descriptor the caller must close, or -1 with why filled and nothing left open. The
// size and identity in info come from the open descriptor rather than the path, so they belong to
// the very file that will be read.
int OpenForReading(const std::string& path, struct stat* info, std::wstring& why) {
    // Not blocking: a FIFO's open would otherwise wait for a writer.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = Reason(errno);
        return -1;
    }
    // A folder opens for reading without an error on Linux, so the type has to be checked after
    // the open.
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        why = S_ISDIR(info->st_mode) ? L"it is a folder" : L"it is not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

std::wstring Count(std::uint64_t n) { return std::to_wstring(n); }

}  // namespace

double SSendProgress::SecondsLeft() const {
    const double rate = BytesPerSecond();
    if (rate <= 0) return -1;
    // With 1000 of 5000 bytes sent in 2 s the rate is 500 B/s and the answer is 8. The min keeps
    // the unsigned subtraction from wrapping round.
    return static_cast<double>(m_nTotal - std::min(m_nSent, m_nTotal)) / rate;
}

// Opens the file for real, by the same route as Start, so both refuse a path for the same reasons.
// The answer holds for this moment only; Start checks again.
bool CanSendFile(const std::string& path, std::wstring& why) {
    struct stat info {};
    int fd = OpenForReading(path, &info, why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

CFileSend::~CFileSend() { CloseFile(); }

void CFileSend::CloseFile() {
    if (m_fd >= 0) ::close(m_fd);
    // Start, Finish and the destructor each call this, so the descriptor is forgotten once closed:
    // closing the number twice could hit a file opened since.
    m_fd = -1;
}

std::wstring CFileSend::Name() const {
    return wl::FromUtf8Lenient(std::filesystem::path(m_strPath).filename().string());
}

bool CFileSend::Start(const std::string& path, const SPace& pace, CSerialLink* link, Clock::time_point now) {
    // Refused before anything is reset, so the running send and its progress stay as they are; no
    // message is set for this case.
    if (IsSending()) return false;
    CloseFile();
    m_progress = SSendProgress{};
    m_nBufferAt = m_nBufferEnd = 0;
    m_nRead = m_nQueued = 0;
    m_bPaceDue = m_bPaceTimed = false;
    m_nBackoffMs = 0;
    m_pLink = link;
    m_strPath = path;
    m_pace = pace;
    m_pace.m_nDelayMs = std::max(0, m_pace.m_nDelayMs);
    // PieceLength and QueuePiece take a remainder by the chunk size, which must therefore not be
    // zero.
    m_pace.m_nChunkBytes = std::max(1, m_pace.m_nChunkBytes);
    m_tStart = now;
    m_tLookedAtFile = now;
    std::wstring why;
    struct stat info {};
    if (link == nullptr || !link->IsOpen() || !link->IsMonitorRunning()) {
        why = L"the port is not open";
    } else {
        m_fd = OpenForReading(path, &info, why);
    }
    // CloseFile above left m_fd at -1, so this one test covers a closed port as well as a file
    // that did not open. Finish is not used here because it goes through the link, which may be
    // null.
    if (m_fd < 0) {
        m_progress.m_eState = ESendState::Failed;
        m_progress.m_strMessage = L"Cannot send " + Name() + L": " + why + L".";
        DbgPrintf("send file: %ls\n", m_progress.m_strMessage.c_str());
        return false;
    }
    // Device and inode together name the file whatever happens to its path; FileStillThere
    // compares them with what the path leads to later.
    m_nDevice = static_cast<std::uint64_t>(info.st_dev);
    m_nInode = static_cast<std::uint64_t>(info.st_ino);
    // The size is fixed here. Bytes appended later are not sent, and an empty file is done at the
    // first Step.
    m_progress.m_nTotal = static_cast<std::uint64_t>(info.st_size);
    m_progress.m_eState = ESendState::Sending;
    m_buffer.resize(kReadBytes);
    DbgPrintf("send file %ls: %llu bytes\n", Name().c_str(), static_cast<unsigned long long>(m_progress.m_nTotal));
    return true;
}

// With 1000 bytes queued and 300 still in the ring, 700 are sent. The ring also carries typed
// lines, which can raise what it holds during a send, so the result is kept from going below zero
// and from falling under an earlier count.
void CFileSend::CountSent() {
    const auto held = static_cast<std::uint64_t>(m_pLink->TxRing().Count());
    const std::uint64_t out = m_nQueued > held ? m_nQueued - held : 0;
    m_progress.m_nSent = std::max(m_progress.m_nSent, std::min(out, m_nQueued));
}

bool CFileSend::FileStillThere() {
    struct stat info {};
    if (::stat(m_strPath.c_str(), &info) != 0) {
        // Saved at once, since building the strings below may change errno.
        const int error = errno;
        Finish(ESendState::Failed,
               error == ENOENT ? std::wstring(L"the file was removed during the send") : L"the file cannot be looked at: " + Reason(error),
               Clock::now());
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_dev) != m_nDevice || static_cast<std::uint64_t>(info.st_ino) != m_nInode) {
        Finish(ESendState::Failed, L"the file was replaced during the send", Clock::now());
        return false;
    }
    return true;
}

// Refills the buffer from its start, so it may be called only when every byte in it has been
// queued. A file of 100000 bytes takes a read of 65536 and one of 34464; a shorter read is fine,
// as the next call asks for the rest. Step calls this only with bytes left to read, so a result of
// 0 means the file ended before its starting size.
bool CFileSend::Fill() {
    const std::uint64_t left = m_progress.m_nTotal - m_nRead;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, m_buffer.size()));
    ssize_t got = -1;
    do {
        got = ::read(m_fd, m_buffer.data(), want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        Finish(ESendState::Failed, got == 0 ? std::wstring(L"the file got shorter during the send") : L"it could not be read: " + Reason(errno),
               Clock::now());
        return false;
    }
    m_nBufferAt = 0;
    m_nBufferEnd = static_cast<std::size_t>(got);
    m_nRead += static_cast<std::uint64_t>(got);
    return true;
}

// Cuts the next piece so that it ends at the latest where a pause is due. Needs room above 0 and a
// buffer that is not empty, or the piece would be empty.
std::size_t CFileSend::PieceLength(std::size_t room) {
    std::size_t length = std::min(room, m_nBufferEnd - m_nBufferAt);
    if (m_pace.m_ePace == EPace::PerChunk) {
        const auto chunk = static_cast<std::uint64_t>(m_pace.m_nChunkBytes);
        // Chunks are counted from the start of the file, not from the last piece: with chunks of
        // 64 and 100 bytes queued, 100 % 64 is 36, so at most 28 more go before the pause.
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk - m_nQueued % chunk));
    } else if (m_pace.m_ePace == EPace::PerLine) {
        const std::uint8_t* from = m_buffer.data() + m_nBufferAt;
        const std::uint8_t* end = std::find(from, from + length, std::uint8_t{'\n'});
        // The line feed goes with its line. Without one in reach the whole span goes, and the
        // pause waits for the piece that brings it.
        if (end != from + length) length = static_cast<std::size_t>(end - from) + 1;
    }
    return length;
}

bool CFileSend::QueuePiece(std::size_t length) {
    const std::uint8_t* from = m_buffer.data() + m_nBufferAt;
    // The link's answer replaces the length asked for, so the position, the count and the pause
    // tests below rest on bytes really queued.
    length = static_cast<std::size_t>(m_pLink->QueueTransmitBytes(from, static_cast<int>(length)));
    if (length == 0) return false;
    m_nBufferAt += length;
    m_nQueued += length;
    const bool lineEnd = m_pace.m_ePace == EPace::PerLine && from[length - 1] == '\n';
    const bool chunkEnd =
        m_pace.m_ePace == EPace::PerChunk && m_nQueued % static_cast<std::uint64_t>(m_pace.m_nChunkBytes) == 0;
    if (lineEnd || chunkEnd) m_bPaceDue = true;
    return true;
}

// True while the next piece must wait. There are two stages: until the ring is empty waitMs is
// left alone, then it gets what remains of the delay. Step tells the stages apart by whether its
// -1 was replaced.
bool CFileSend::Paused(Clock::time_point now, int* waitMs) {
    if (!m_bPaceDue) return false;
    if (!m_pLink->TxRing().IsEmpty()) {
        // Bytes that a full line left in the ring get no transmit-empty event on some
        // lines; the pump is run for them here.
        m_pLink->TransmitPump();
        if (!m_pLink->TxRing().IsEmpty()) return true;
    }
    if (!m_bPaceTimed) {
        // The delay runs from the first look that finds the ring empty. With 50 ms, a look 20 ms
        // later sets waitMs to 30, and one at 50 ms or after ends the pause.
        m_bPaceTimed = true;
        m_tPaceFrom = now;
    }
    const auto until = m_tPaceFrom + std::chrono::milliseconds(m_pace.m_nDelayMs);
    // Rounded up, so that the caller does not come back just before the delay is over.
    if (now < until) {
        *waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        return true;
    }
    m_bPaceDue = false;
    m_bPaceTimed = false;
    return false;
}

int CFileSend::Step(Clock::time_point now) {
    if (!IsSending()) return -1;
    m_progress.m_dElapsedS = std::chrono::duration<double>(now - m_tStart).count();
    CountSent();
    if (!m_pLink->IsOpen()) {
        Finish(ESendState::Failed, L"the port was closed", now);
        return -1;
    }
    if (!m_pLink->IsMonitorRunning()) {
        Finish(ESendState::Failed, L"the line was lost", now);
        return -1;
    }
    if (now - m_tLookedAtFile >= kLookAtFile) {
        m_tLookedAtFile = now;
        if (!FileStillThere()) return -1;
    }
    // Taken after the count above, so bytes that left between two slices do not make this one look
    // fast.
    const std::uint64_t before = m_progress.m_nSent;
    // The slice's length is the window's time, whatever time the pacing is told.
    const Clock::time_point deadline = Clock::now() + m_slice;
    int pauseMs = -1;
    // Each turn finishes, pauses, or queues or pumps a piece, then counts; the loop goes on only
    // while bytes leave and the slice has time.
    for (;;) {
        if (m_nQueued == m_progress.m_nTotal) {
            if (m_progress.m_nSent >= m_progress.m_nTotal) {
                Finish(ESendState::Done, std::wstring(), now);
                return -1;
            }
            m_pLink->TransmitPump();
        } else if (Paused(now, &pauseMs)) {
            // Only the delay is left, so the slice ends with it. If the ring still holds bytes,
            // the count below decides whether to go on.
            if (pauseMs >= 0) return std::max(1, pauseMs);
        } else if (m_nBufferAt == m_nBufferEnd && !Fill()) {
            return -1;
        } else {
            const auto room = static_cast<std::size_t>(m_pLink->TxRing().Size() - m_pLink->TxRing().Count());
            if (room > 0) QueuePiece(PieceLength(room));
            else m_pLink->TransmitPump();
        }
        const std::uint64_t was = m_progress.m_nSent;
        CountSent();
        // Everything has left: one more turn reaches Finish now, even past the deadline, instead
        // of a slice later.
        if (m_progress.m_nSent == m_progress.m_nTotal && m_nQueued == m_progress.m_nTotal) continue;
        if (m_progress.m_nSent == was || Clock::now() >= deadline) break;
    }
    // A slice cut short by a busy machine may have seen the paced piece leave: its delay
    // is timed from this slice, not from whichever later one looks again.
    if (m_nQueued < m_progress.m_nTotal && Paused(now, &pauseMs) && pauseMs >= 0) return std::max(1, pauseMs);
    // Slow slices in a row wait 1, 2, 4, 8 and then 8 ms; one that moves 256 bytes goes back to 0.
    m_nBackoffMs = m_progress.m_nSent - before >= kFastBytes ? 0 : std::clamp(m_nBackoffMs * 2, 1, kMaxWaitMs);
    return m_nBackoffMs;
}

void CFileSend::Cancel(Clock::time_point now) {
    if (IsSending()) Finish(ESendState::Cancelled, L"cancelled", now);
}

// The single way out of a running send. The order matters: count, discard, count again, and only
// then build the message from the final numbers.
void CFileSend::Finish(ESendState state, const std::wstring& why, Clock::time_point now) {
    m_progress.m_dElapsedS = std::chrono::duration<double>(now - m_tStart).count();
    CountSent();
    if (state != ESendState::Done) {
        // What the ring still holds would otherwise go out later, a piece of the file
        // cut from its start, on whatever the line is then.
        const auto discarded = static_cast<std::uint64_t>(m_pLink->DiscardTransmit());
        // With 5000 queued and 700 in the ring, 4300 are sent. If the pump writes 200 more before
        // the discard takes 500, queued becomes 4500 and the recount finds 4500 sent.
        m_nQueued = std::max(m_progress.m_nSent, m_nQueued - std::min(m_nQueued, discarded));
        m_progress.m_nDiscarded = discarded;
        CountSent();
    }
    m_progress.m_eState = state;
    CloseFile();
    const std::wstring sent = Count(m_progress.m_nSent) + L" of " + Count(m_progress.m_nTotal) + L" bytes sent";
    if (state == ESendState::Done) {
        wchar_t seconds[32];
        if (std::swprintf(seconds, std::size(seconds), L"%.1f", m_progress.m_dElapsedS) < 0) seconds[0] = L'\0';
        m_progress.m_strMessage = L"Sent " + Name() + L": " + Count(m_progress.m_nTotal) + L" bytes in " + seconds + L" s.";
    } else {
        const wchar_t* verb = state == ESendState::Cancelled ? L" cancelled: " : L" stopped: ";
        // Gives, for example, "Send of a.bin cancelled: 4500 of 9000 bytes sent; 500 queued bytes
        // discarded." The reason is left out for a cancel, as the verb already says it.
        m_progress.m_strMessage = L"Send of " + Name() + verb + (state == ESendState::Cancelled ? L"" : why + L"; ") + sent;
        if (m_progress.m_nDiscarded > 0)
            m_progress.m_strMessage += L"; " + Count(m_progress.m_nDiscarded) + L" queued bytes discarded";
        m_progress.m_strMessage += L".";
    }
    DbgPrintf("send file: %ls\n", m_progress.m_strMessage.c_str());
}

}  // namespace wl::sender
