// SCaptureOutput: one save or copy of the capture's rows, made on a worker
// (wl::CBackgroundOutput), so that the window answers while rows of any number are
// written to a file or gathered for the clipboard.
//
// Principles of operation. The output works on a copy of the rows taken when it starts
// (a copy of the row list and of the journal snapshot, which keeps the chunks it reads
// alive however long it takes, and never makes the journal's writers wait); the window's
// own rows go on growing meanwhile. The worker formats the rows a piece at a time: a save
// streams each piece to the file, so the file is whole or not there and the content is
// never held whole in memory; a copy gathers them as the clipboard's text (one character
// a byte), for the window to put on the clipboard once it has finished. Progress is the fraction of the rows formatted; a cancel is heard
// at the next row and leaves the file, or the clipboard, as it was. The owner (the
// window's thread) polls the work's Finished and then reads the result.
#pragma once

#include "platform/core/background_output.h"
#include "viewer/capture_formats.h"
#include "viewer/capture_rows.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace wl::viewer {

enum class EOutput { Save, Copy };

struct SCaptureOutput {
    EOutput m_eKind = EOutput::Save;
    ERowFormat m_eFormat = ERowFormat::Text;
    std::string m_strPath;  // a save's file
    std::uint64_t m_qwRows = 0;
    // A copy's text, the worker's until it has finished.
    std::shared_ptr<QString> m_pText;
    // Null when no output runs.
    std::unique_ptr<wl::CBackgroundOutput> m_pWork;
};

// Starts formatting rows [begin, end) of rows in format on a worker: to path for a save
// (startWallUs: the journal's time 0 on the wall clock, for the timed text), into memory
// for a copy.
SCaptureOutput StartOutput(EOutput kind, const CCaptureRows& rows, std::int64_t startWallUs, ERowFormat format,
                           std::uint64_t begin, std::uint64_t end, std::string path = {});

}  // namespace wl::viewer
