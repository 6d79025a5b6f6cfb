#include "diag/diag.h"

#include "platform/core/kernel.h"
#include "platform/core/text.h"
#include "platform/core/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A stand-in for the dialog's list: it records each append.
class ListStandIn : public IDbgListSink, public IMessageTarget {
public:
    ListStandIn() : m_hwnd(wl::RegisterWindow(this)) {}
    // Destroy clears the handle, so a test may call it early and this second call does nothing.
    ~ListStandIn() { Destroy(); }
    void Destroy() {
        if (m_hwnd) wl::UnregisterWindow(m_hwnd);
        m_hwnd = nullptr;
    }
    HWND GetSafeHwnd() const override { return m_hwnd; }
    void AppendOutput(const CString& text) override { appends.push_back(text.Str()); }
    LRESULT OnWindowMessage(UINT, WPARAM, LPARAM) override { return 0; }
    std::vector<std::wstring> appends;

private:
    HWND m_hwnd;
};

class DiagTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs in parallel processes apart; anything left under
        // the same name is removed first.
        m_root = std::filesystem::temp_directory_path() /
                 ("wl-diag-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        setenv("WRENLINE_ROOT", m_root.c_str(), 1);
        wl::SetDebugOutputSink([this](const wchar_t* text) { debugger += text; });
    }
    void TearDown() override {
        g_pDbgDlg = nullptr;
        // The sink captured this fixture, which is destroyed after TearDown.
        wl::SetDebugOutputSink({});
        unsetenv("WRENLINE_ROOT");
        std::filesystem::remove_all(m_root);
    }
    std::string LogFile() const {
        // Binary mode keeps line ends as written; a log that was never created reads as an empty
        // string.
        std::ifstream in(m_root / "x.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path m_root;
    std::wstring debugger;
};

TEST_F(DiagTest, TextGoesToAllSinksWithNothingAdded) {
    ListStandIn list;
    g_pDbgDlg = &list;
    DbgPrintf("wrote %d bytes", 3);
    DbgPrintf(" and %hs %ls\n", "more", L"text");
    EXPECT_EQ(LogFile(), "wrote 3 bytes and more text\n");
    EXPECT_EQ(debugger, L"wrote 3 bytes and more text\n");
    // The list gets one append per call, while the file and debugger text run together.
    ASSERT_EQ(list.appends.size(), 2u);
    EXPECT_EQ(list.appends[0], L"wrote 3 bytes");

    // The list sink is off while g_pDbgDlg is null, and once the window is gone.
    g_pDbgDlg = nullptr;
    DbgPrintf("a\n");
    g_pDbgDlg = &list;
    // The object still lives and g_pDbgDlg still points to it; only its window handle is null now.
    list.Destroy();
    DbgPrintf("b\n");
    EXPECT_EQ(list.appends.size(), 2u);
    EXPECT_EQ(LogFile(), "wrote 3 bytes and more text\na\nb\n");
}

TEST_F(DiagTest, ErrorLinesWithAndWithoutSystemText) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    DbgError("SetCommMask");
    SetLastError(0x1234);
    DbgError("CreateFile('%ls')", L"RIL1:");
    EXPECT_EQ(LogFile(),
              "SetCommMaskERROR: The system cannot find the file specified.\n"
              "CreateFile('RIL1:')UNKNOWNERROR: 0x00001234\n");
}

TEST_F(DiagTest, LongTextIsCutAtTheLimit) {
    // Of the 20000 characters the last 3617 are dropped, with no mark or line end added.
    std::string longText(20000, 'x');
    DbgPrintf("%s", longText.c_str());
    EXPECT_EQ(LogFile(), std::string(16383, 'x')) << "a line holds 16383 characters";
}

// Short texts are formatted without the heap and long ones with it; at the edge between
// the two, and on either side, every text comes out whole and the same.
TEST_F(DiagTest, TextsAroundTheShortFormEdgeComeOutWhole) {
    struct SCase {
        std::string text;
        const char* what;
    };
    const std::string euro = "\xe2\x82\xac";  // three bytes, one character
    std::vector<SCase> cases = {
        {std::string(1022, 'a'), "one byte short of the edge"},
        {std::string(1023, 'b'), "the longest short text"},
        {std::string(1024, 'c'), "the shortest long text"},
        {std::string(1021, 'd') + euro, "a character across the edge"},
        {std::string(340, 'e') + euro + std::string(700, 'f'), "wide characters in a long text"},
    };
    std::string expected;
    for (const SCase& c : cases) {
        // The bar exposes a lost tail and adds one byte: the formatted texts are 1023, 1024, 1025,
        // 1025 and 1044 bytes long.
        DbgPrintf("%s|", c.text.c_str());
        expected += c.text + "|";
    }
    EXPECT_EQ(LogFile(), expected);
    DbgPrintf("a%cb\n", 0);
    EXPECT_EQ(LogFile(), expected + "a") << "a zero character ends the text";
}

TEST_F(DiagTest, CharactersAboveAsciiAreNotDropped) {
    DbgPrintf("rx=%ls|\n", L"\u00e9\u00ff\u20ac");
    EXPECT_EQ(debugger, L"rx=\u00e9\u00ff\u20ac|\n");
    // The file holds UTF-8, so it is decoded before comparing.
    EXPECT_EQ(wl::FromUtf8Lenient(LogFile()), L"rx=\u00e9\u00ff\u20ac|\n");
}

TEST_F(DiagTest, AnUnwritableFolderLeavesTheOtherSinks) {
    // SetUp made only m_root, so the log's parent folder does not exist and the file cannot be
    // opened.
    setenv("WRENLINE_ROOT", (m_root / "missing" / "deeper").c_str(), 1);
    ListStandIn list;
    g_pDbgDlg = &list;
    DbgPrintf("still here\n");
    EXPECT_EQ(debugger, L"still here\n");
    EXPECT_EQ(list.appends.size(), 1u);
}

}  // namespace
