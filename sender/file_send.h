// CFileSend: one file sent raw through the link's transmit ring, in slices.
//
// Principles of operation. The user-interface thread is the transmit ring's only writer,
// so the file goes into the ring from there, in spans (QueueTransmitBytes, the bytes'
// way beside QueueTransmit's for typed text), never more at a time than the ring has room
// for (no overflow, nothing dropped); the same transmit pump writes it out on whichever thread runs it, and the capture
// records each write as a TX row. Step does one slice of bounded length and says how long
// to wait before the next, so the window never freezes: while the line takes bytes as
// fast as they come (a pseudo-terminal) the next slice follows at once; while it is
// slower, the wait doubles up to a few milliseconds, never long enough for the ring
// and the driver's queue to run dry. Pacing waits, after each line end or each chunk,
// until the ring has given the line everything before it, then for the delay.
//
// Counting. A byte counts as sent once the pump has written it, never when it is merely
// queued: sent is what was queued less what the ring still holds (a lower bound that is
// exact once the ring is empty). A cancel, a lost line, a file that went away or cannot be
// read stop the send at once, and what the ring still holds is discarded, so that no
// piece of the file goes out later; the message says how much was sent and discarded.
// The driver's own queue is not reached: what it holds still leaves. User-interface
// thread only; the link outlives the send, and the file stays open until it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CSerialLink;

namespace wl::sender {

using Clock = std::chrono::steady_clock;

enum class EPace { None, PerLine, PerChunk };

struct SPace {
    EPace m_ePace = EPace::None;
    int m_nDelayMs = 0;      // after each line end or chunk
    int m_nChunkBytes = 64;  // the chunk, for EPace::PerChunk
};

enum class ESendState { Idle, Sending, Done, Cancelled, Failed };

struct SSendProgress {
    ESendState m_eState = ESendState::Idle;
    std::uint64_t m_nTotal = 0;      // the file's size at the start
    std::uint64_t m_nSent = 0;       // written by the pump
    std::uint64_t m_nDiscarded = 0;  // taken back from the ring at a stop
    double m_dElapsedS = 0;
    std::wstring m_strMessage;  // the outcome, once there is one

    double BytesPerSecond() const { return m_dElapsedS > 0 ? static_cast<double>(m_nSent) / m_dElapsedS : 0; }
    // Negative while no rate is known yet.
    double SecondsLeft() const;
};

// Whether path names a regular file this process can read; false with the reason.
bool CanSendFile(const std::string& path, std::wstring& why);

class CFileSend {
public:
    CFileSend() = default;
    ~CFileSend();
    CFileSend(const CFileSend&) = delete;
    CFileSend& operator=(const CFileSend&) = delete;

    // Opens the file and starts; false (state Failed, the reason in the message) when the
    // file cannot be read or there is no open port (link null or closed), with nothing queued.
    bool Start(const std::string& path, const SPace& pace, CSerialLink* link, Clock::time_point now = Clock::now());
    // One slice. Returns the milliseconds to wait before the next, or -1 once the send
    // has ended.
    int Step(Clock::time_point now = Clock::now());
    void Cancel(Clock::time_point now = Clock::now());

    // How long a slice may run before it gives the window back; zero stands for a machine
    // so busy that every slice ends after its first step.
    void SetSliceLength(Clock::duration length) { m_slice = length; }

    bool IsSending() const { return m_progress.m_eState == ESendState::Sending; }
    const SSendProgress& Progress() const { return m_progress; }
    const std::string& Path() const { return m_strPath; }

private:
    std::size_t PieceLength(std::size_t room);
    bool Fill();
    bool QueuePiece(std::size_t length);
    void CountSent();
    bool Paused(Clock::time_point now, int* waitMs);
    bool FileStillThere();
    void Finish(ESendState state, const std::wstring& why, Clock::time_point now);
    void CloseFile();
    std::wstring Name() const;

    CSerialLink* m_pLink = nullptr;
    std::string m_strPath;
    SPace m_pace;
    int m_fd = -1;
    std::uint64_t m_nDevice = 0;
    std::uint64_t m_nInode = 0;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_nBufferAt = 0;
    std::size_t m_nBufferEnd = 0;
    std::uint64_t m_nRead = 0;
    std::uint64_t m_nQueued = 0;
    // Set once a line end or a chunk end is queued: wait for the ring to empty, then for
    // the delay from m_tPaceFrom on.
    bool m_bPaceDue = false;
    bool m_bPaceTimed = false;
    Clock::time_point m_tPaceFrom;
    int m_nBackoffMs = 0;
    Clock::duration m_slice = std::chrono::milliseconds(4);
    Clock::time_point m_tStart;
    Clock::time_point m_tLookedAtFile;
    SSendProgress m_progress;
};

}  // namespace wl::sender
