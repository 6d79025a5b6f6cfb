// The sender tests' fixture: the link over a pseudo-terminal whose master the test reads
// as the far end, with the capture's recorder on the link, so that what the pump wrote
// can be compared with what arrived and with what the send counted.
#pragma once

#include "capture/journal.h"
#include "capture/link_recorder.h"
#include "platform/core/text.h"
#include "platform/core/window.h"
#include "support/link_fixture.h"
#include "support/pty_pair.h"

#include <QApplication>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace sendertest {

class PtySend : public wltest::LinkFixture {
protected:
    PtySend() : LinkFixture(L"PTYS:"), pty(L"PTYS:") { link.SetObserver(&recorder); }
    void TearDown() override {
        link.Close();
        link.SetObserver(nullptr);
        std::filesystem::remove_all(folder);
    }

    // What the far end has now, without waiting.
    std::string ReadFar() {
        std::string got;
        char buf[65536];
        for (;;) {
            pollfd p{pty.Master(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
            ssize_t n = ::read(pty.Master(), buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Serves the user-interface thread, and the Qt events, until pred holds.
    testing::AssertionResult Until(const std::function<bool()>& pred, const std::string& what) {
        return ServeUntil(
            [&] {
                QApplication::processEvents();
                return pred();
            },
            what);
    }

    // Every byte the pump wrote, as the capture recorded it: what it told as transmitted
    // less what it then told as unsent.
    std::string Transmitted() const {
        std::string out;
        wl::capture::CJournalSnapshot snapshot = journal.Snapshot();
        wl::capture::SRecord record;
        for (std::uint64_t i = snapshot.Begin(); i < snapshot.End(); ++i) {
            if (!snapshot.Read(i, record)) continue;
            if (record.m_eKind == wl::capture::ERecordKind::Transmitted) out.append(record.m_bytes.begin(), record.m_bytes.end());
            // Bytes told before their write that did not go out: the last ones told.
            if (record.m_eKind == wl::capture::ERecordKind::Unsent) {
                const std::string unsent(record.m_bytes.begin(), record.m_bytes.end());
                EXPECT_TRUE(out.size() >= unsent.size() && out.compare(out.size() - unsent.size(), unsent.size(), unsent) == 0)
                    << "unsent bytes are the last transmitted ones";
                out.resize(out.size() - std::min(out.size(), unsent.size()));
            }
        }
        return out;
    }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(folder);
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string RandomBytes(std::size_t n, unsigned seed = 7) {
        std::string out(n, '\0');
        std::mt19937 random(seed);
        for (char& c : out) c = static_cast<char>(random() & 0xFF);
        return out;
    }

    wl::capture::CJournal journal{std::size_t{64} << 20};
    wl::capture::CLinkRecorder recorder{journal};
    wltest::PtyPair pty;
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("wl-send-" + std::to_string(::getpid()));
};

}  // namespace sendertest
