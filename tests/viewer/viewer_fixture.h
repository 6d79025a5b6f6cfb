// The fixture of the viewer tests: a journal the test fills as the link would, and the
// capture window over it at a fixed size on the offscreen platform.
#pragma once

#include "capture/journal.h"
#include "viewer/capture_view.h"
#include "viewer/capture_window.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace viewertest {

class ViewerTest : public testing::Test {
protected:
    explicit ViewerTest(std::size_t bound = std::size_t{64} << 20) : journal(bound) {}

    // n received lines, "line 0\r\n" on.
    void Lines(int n, const std::string& prefix = "line ") {
        for (int i = 0; i < n; ++i) Rx(prefix + std::to_string(i) + "\r\n");
    }
    void Rx(const std::string& bytes) { Data(wl::capture::ERecordKind::Received, bytes); }
    void Tx(const std::string& bytes) { Data(wl::capture::ERecordKind::Transmitted, bytes); }
    void Data(wl::capture::ERecordKind kind, const std::string& bytes) {
        journal.AppendData(kind, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }

    // The window, made at first use and refreshed; shown at a fixed size.
    wl::viewer::CCaptureWindow& Window() {
        if (!window) {
            window = std::make_unique<wl::viewer::CCaptureWindow>(journal);
            window->resize(760, 420);
            window->show();
            QApplication::processEvents();
        }
        window->Refresh();
        return *window;
    }
    wl::viewer::CCaptureView& View() { return Window().View(); }

    // Every row's text as the screen reader reads it, top to bottom of the whole view.
    std::string RowText(std::uint64_t row) {
        std::wstring text = Window().Rows().TextOf(row);
        return std::string(text.begin(), text.end());
    }

    wl::capture::CJournal journal;
    std::unique_ptr<wl::viewer::CCaptureWindow> window;
};

}  // namespace viewertest
