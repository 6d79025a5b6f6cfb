// The appended files: every call's bytes in the file the name gives when the call returns,
// whatever happened to the file between calls.
#include "platform/core/append_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class AppendFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("wl-append-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        setenv("WRENLINE_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("WRENLINE_ROOT");
        fs::remove_all(m_root);
    }
    std::string Read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path File() const { return m_root / "a.log"; }
    fs::path m_root;
};

TEST_F(AppendFile, EachCallLandsInTheFileTheNameGivesNow) {
    wl::CAppendFile file("\\a.log");
    ASSERT_TRUE(file.Append("one\n", 4));
    EXPECT_EQ(Read(File()), "one\n") << "in the file when the call returns";

    // What an operator does to a log while the program runs; each must leave the next
    // text in a file under the name, as an open per call would.
    struct SCase {
        const char* what;
        void (*act)(const fs::path& file);
        const char* left;  // what the name then holds before the next call
    };
    const SCase cases[] = {
        {"removed", [](const fs::path& f) { fs::remove(f); }, ""},
        {"renamed away", [](const fs::path& f) { fs::rename(f, f.string() + ".old"); }, ""},
        {"replaced by another file",
         [](const fs::path& f) {
             fs::path other = f.parent_path() / "other";
             std::ofstream(other) << "new\n";
             fs::rename(other, f);
         },
         "new\n"},
        {"emptied in place", [](const fs::path& f) { fs::resize_file(f, 0); }, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.act(File());
        ASSERT_TRUE(file.Append("two\n", 4));
        EXPECT_EQ(Read(File()), std::string(c.left) + "two\n");
    }
    EXPECT_EQ(Read(m_root / "a.log.old"), "two\n") << "the renamed file keeps what it had";

    // The folder moved away and made again: the name now gives a file in the new folder.
    fs::path moved = m_root.string() + ".moved";
    fs::remove_all(moved);
    fs::rename(m_root, moved);
    fs::create_directories(m_root);
    ASSERT_TRUE(file.Append("three\n", 6));
    EXPECT_EQ(Read(File()), "three\n");
    EXPECT_EQ(Read(moved / "a.log"), "two\n") << "as the last case left it";
    fs::remove_all(moved);
}

TEST_F(AppendFile, AnUnopenableNameFailsAndIsTriedAgain) {
    wl::CAppendFile file("\\a.log");
    ASSERT_TRUE(file.Append("one\n", 4));
    fs::remove(File());
    fs::create_directory(File());
    EXPECT_FALSE(file.Append("lost\n", 5)) << "a folder under the name cannot take the text";
    fs::remove(File());
    ASSERT_TRUE(file.Append("two\n", 4));
    EXPECT_EQ(Read(File()), "two\n");

    EXPECT_TRUE(file.Append(nullptr, 0));
    fs::remove(File());
    EXPECT_TRUE(file.Append(nullptr, 0));
    EXPECT_TRUE(fs::exists(File())) << "an empty text still makes the file";
}

TEST_F(AppendFile, ANewRootFolderIsFollowed) {
    wl::CAppendFile file("\\a.log");
    ASSERT_TRUE(file.Append("one\n", 4));
    fs::path second = m_root / "second";
    fs::create_directories(second);
    setenv("WRENLINE_ROOT", second.c_str(), 1);
    ASSERT_TRUE(file.Append("two\n", 4));
    EXPECT_EQ(Read(File()), "one\n");
    EXPECT_EQ(Read(second / "a.log"), "two\n");
}

}  // namespace
