// Output made on a worker: what the producer gives arrives whole and in order, to a file
// or to a consumer; a stop is heard at the next piece and leaves the target as it was; a
// file that cannot be written, or a consumer that takes no more, says why and ends the
// producer.
#include "platform/core/background_output.h"

#include "support/bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class BackgroundOutput : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("wl-background-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // To the file, or to a consumer that gathers the pieces in m_strTaken (the worker's
    // until the output has finished).
    std::unique_ptr<wl::CBackgroundOutput> Start(bool toFile, wl::CBackgroundOutput::Producer produce) {
        m_strTaken.clear();
        if (toFile) return wl::CBackgroundOutput::ToFile(File().string(), std::move(produce));
        return wl::CBackgroundOutput::ToConsumer(std::move(produce), [this](std::string_view piece) {
            m_strTaken.append(piece);
            return true;
        });
    }
    fs::path File() const { return m_root / "out.txt"; }
    std::size_t FilesInRoot() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_root), {})); }
    fs::path m_root;
    std::string m_strTaken;
};

TEST_F(BackgroundOutput, WhatTheProducerGivesArrivesWholeAndInOrder) {
    for (bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "to a file" : "to a consumer");
        fs::remove(File());
        auto output = Start(toFile, [](wl::COutputSink& sink) {
            sink.Put("one ");
            sink.SetProgress(0.5);
            sink.Put("");
            sink.Put("two three");
        });
        output->Wait();
        ASSERT_TRUE(output->Finished());
        EXPECT_TRUE(output->Ok()) << output->Reason();
        EXPECT_FALSE(output->Cancelled());
        EXPECT_EQ(output->Bytes(), 13u);
        EXPECT_EQ(output->Progress(), 1.0);
        EXPECT_EQ(toFile ? Read(File()) : m_strTaken, "one two three");
        EXPECT_EQ(FilesInRoot(), toFile ? 1u : 0u) << "nothing left beside the target";
    }
}

TEST_F(BackgroundOutput, AStopIsHeardAtTheNextPieceAndLeavesTheTargetAsItWas) {
    for (bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "to a file" : "to a consumer");
        std::ofstream(File()) << "old";
        std::mutex lock;
        std::condition_variable changed;
        bool started = false;
        std::atomic<int> pieces{0};
        auto output = Start(toFile, [&](wl::COutputSink& sink) {
            // Pieces without end, until one is refused (or the tests' bound, so that a stop
            // never heard fails the test instead of hanging it).
            const auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
            while (sink.Put("piece\n") && std::chrono::steady_clock::now() < deadline) {
                if (++pieces == 1) {
                    std::lock_guard<std::mutex> guard(lock);
                    started = true;
                    changed.notify_all();
                }
            }
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(wltest::Within(changed.wait_for(guard, wltest::kBound, [&] { return started; }), "the first piece"));
        }
        output->Cancel();
        output->Wait();
        EXPECT_TRUE(output->Cancelled());
        EXPECT_FALSE(output->Ok());
        EXPECT_GT(pieces.load(), 0);
        EXPECT_EQ(Read(File()), "old");
        EXPECT_EQ(FilesInRoot(), 1u) << "no piece of the stopped output left";
        if (!toFile) EXPECT_EQ(m_strTaken.size(), static_cast<std::size_t>(pieces.load()) * 6) << "nothing taken after the stop";
    }
}

TEST_F(BackgroundOutput, ATargetThatTakesNoMoreSaysWhyAndEndsTheProducer) {
    using Producer = wl::CBackgroundOutput::Producer;
    struct SCase {
        const char* m_szWhat;
        std::function<std::unique_ptr<wl::CBackgroundOutput>(Producer)> m_fnStart;
        const char* m_szReason;
    };
    const fs::path missing = m_root / "none" / "out.txt";
    const SCase cases[] = {
        {"a folder that does not exist", [&](Producer p) { return wl::CBackgroundOutput::ToFile(missing.string(), std::move(p)); },
         "open: No such file or directory"},
        {"a folder of that name", [&](Producer p) { return wl::CBackgroundOutput::ToFile(m_root.string(), std::move(p)); },
         "open: Is a directory"},
        {"a consumer that refuses",
         [](Producer p) { return wl::CBackgroundOutput::ToConsumer(std::move(p), [](std::string_view) { return false; }); },
         "refused"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_szWhat);
        bool refused = true;
        auto output = c.m_fnStart([&](wl::COutputSink& sink) { refused = !sink.Put("x") && !sink.Put("y"); });
        output->Wait();
        EXPECT_FALSE(output->Ok());
        EXPECT_FALSE(output->Cancelled());
        EXPECT_NE(output->Reason().find(c.m_szReason), std::string::npos) << output->Reason();
        EXPECT_TRUE(refused) << "a producer that runs is refused its pieces";
        EXPECT_EQ(output->Bytes(), 0u);
    }
}

}  // namespace

namespace {

// A producer that writes with <<: the stream hands on pieces of about a megabyte, the
// rest at the flush, and fails once the target refuses a piece.
TEST(SinkStream, HandsOnPiecesAndFailsOnceRefused) {
    struct SCase {
        const char* m_szWhat;
        int m_nTakes;  // pieces the consumer takes before it refuses (-1: all)
        bool m_bGood;
    };
    const SCase cases[] = {{"taken whole", -1, true}, {"refused at the second piece", 1, false}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_szWhat);
        std::vector<std::size_t> pieces;
        bool good = false;
        auto output = wl::CBackgroundOutput::ToConsumer(
            [&](wl::COutputSink& sink) {
                wl::CSinkStream out(sink);
                for (int i = 0; i < 300000; ++i) out << "line " << (i % 10) << '\n';  // 2.1 MB
                out.flush();
                good = static_cast<bool>(out);
            },
            [&](std::string_view piece) {
                if (c.m_nTakes >= 0 && static_cast<int>(pieces.size()) >= c.m_nTakes) return false;
                pieces.push_back(piece.size());
                return true;
            });
        output->Wait();
        EXPECT_EQ(good, c.m_bGood);
        EXPECT_EQ(output->Ok(), c.m_bGood);
        if (c.m_bGood) {
            ASSERT_EQ(pieces.size(), 3u) << "two of a megabyte and the rest";
            EXPECT_GE(pieces[0], std::size_t{1} << 20);
            EXPECT_LT(pieces[0], (std::size_t{1} << 20) + 16);
            EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], 300000u * 7);
        } else {
            EXPECT_EQ(pieces.size(), 1u);
        }
    }
}

}  // namespace
