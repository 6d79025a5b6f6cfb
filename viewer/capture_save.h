// CCaptureSave: one save of the capture's rows to a file, on a worker thread of its own,
// so that the window answers while a capture of any size is written.
//
// Principles of operation. The save works on a copy of the rows taken when it starts
// (a copy of the row list and of the journal snapshot, which keeps the chunks it reads
// alive however long it takes, and never makes the journal's writers wait); the window's
// own rows go on growing meanwhile. The worker formats the rows a piece at a time and
// streams each piece to the file through wl::CWholeFile, so the file is whole or not there
// and the content is never held whole in memory. Progress is a count of rows written,
// read without a lock; Cancel stops the worker at its next piece and leaves the target as
// it was. The owner (the window's thread) polls Finished and then reads the result.
#pragma once

#include "viewer/capture_formats.h"
#include "viewer/capture_rows.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace wl::viewer {

class CCaptureSave {
public:
    // Writes rows [begin, end) of rows in format to path; starts at once.
    CCaptureSave(CCaptureRows rows, std::int64_t startWallUs, ERowFormat format, std::uint64_t begin,
                 std::uint64_t end, std::string path);
    // Cancels a save still running and waits for its worker.
    ~CCaptureSave();
    CCaptureSave(const CCaptureSave&) = delete;
    CCaptureSave& operator=(const CCaptureSave&) = delete;

    void Cancel() { m_bCancel.store(true); }
    bool Finished() const { return m_bFinished.load(std::memory_order_acquire); }
    // Waits until the worker has finished (a save of the tests' size takes milliseconds).
    void Wait();
    // The fraction of the rows written, 0 to 1.
    double Progress() const;

    const std::string& Path() const { return m_path; }
    std::uint64_t RowCount() const { return m_end - m_begin; }
    // Once Finished: whether the file was written whole, why not, and its size.
    bool Ok() const { return m_bOk; }
    bool Cancelled() const { return m_bCancelled; }
    const std::string& Reason() const { return m_reason; }
    std::uint64_t Bytes() const { return m_bytes; }

private:
    void Run();

    const CCaptureRows m_rows;
    const std::int64_t m_startWallUs;
    const ERowFormat m_format;
    const std::uint64_t m_begin;
    const std::uint64_t m_end;
    const std::string m_path;
    std::atomic<bool> m_bCancel{false};
    std::atomic<std::uint64_t> m_done{0};
    std::atomic<bool> m_bFinished{false};
    std::mutex m_lock;
    std::condition_variable m_finished;
    // Written by the worker before m_bFinished, read by the owner after it.
    bool m_bOk = false;
    bool m_bCancelled = false;
    std::string m_reason;
    std::uint64_t m_bytes = 0;
    std::thread m_worker;
};

}  // namespace wl::viewer
