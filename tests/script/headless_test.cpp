// wrenline --script as a lab's CI runs it: the program itself, without a display, on the
// virtual board, with each example; its exit status, its TAP on standard output, its
// JUnit XML read back by Qt's XML reader as a CI reads the elements and attributes, its
// x.log and com.log; and a script stopped by SIGTERM.
#include "support/bound.h"

#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error. The signal test relies on this
// when it polls for a log that the program has not created yet.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct SOutcome {
    // Stays -1, which no process can return as its status, unless the shell that ran the program
    // exited normally.
    int code = -1;
    std::string out;
    std::string err;
};

// What a CI reads of a JUnit file.
struct SJunit {
    bool wellFormed = false;
    int suites = 0;
    int cases = 0;
    int failures = 0;  // <failure> elements
    int errors = 0;    // <error> elements
    // Kept as the text in the file, so that the totals a report claims can be compared with the
    // elements counted here.
    QString testsAttr, failuresAttr, errorsAttr;
    QStringList names;
    QStringList failureMessages;
};

// Reads the file once as a stream and looks at start tags alone. A file that cannot be opened
// returns the defaults, with wellFormed false.
SJunit ReadJunit(const fs::path& path) {
    SJunit junit;
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return junit;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        QStringView name = xml.name();
        auto attrs = xml.attributes();
        if (name == u"testsuite") {
            ++junit.suites;
            junit.testsAttr = attrs.value("tests").toString();
            junit.failuresAttr = attrs.value("failures").toString();
            junit.errorsAttr = attrs.value("errors").toString();
            EXPECT_TRUE(attrs.hasAttribute("time") && attrs.hasAttribute("name"));
        } else if (name == u"testcase") {
            ++junit.cases;
            junit.names << attrs.value("name").toString();
            EXPECT_TRUE(attrs.hasAttribute("classname") && attrs.hasAttribute("time"));
            bool ok = false;
            attrs.value("time").toDouble(&ok);
            EXPECT_TRUE(ok) << "time is a number of seconds";
        } else if (name == u"failure") {
            ++junit.failures;
            junit.failureMessages << attrs.value("message").toString();
        } else if (name == u"error") {
            ++junit.errors;
            // Errors share the message list with failures, in the order of the file; the two
            // counters keep them apart.
            junit.failureMessages << attrs.value("message").toString();
        }
    }
    // Asked after the loop, because a document that is cut off or badly nested shows its error
    // only when the reader gets there.
    junit.wellFormed = !xml.hasError();
    return junit;
}

// Each test has a folder of its own that serves as the program's working directory and as its
// WRENLINE_ROOT. Reports with relative names, x.log and com.log are all looked for there.
class Headless : public testing::Test {
protected:
    Headless() {
        // The process id separates test programs that run side by side, and the counter separates
        // the tests within one of them.
        m_root = fs::temp_directory_path() / ("wl_headless_" + std::to_string(getpid()) + "_" + std::to_string(++s_n));
        fs::create_directories(m_root);
    }
    // Runs after a failed ASSERT too, since that leaves the test body and not the fixture.
    ~Headless() override { fs::remove_all(m_root); }

    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before the program starts. The returned path is used in the command and in the expected
    // messages.
    fs::path Write(const std::string& name, const std::string& text) {
        fs::path path = m_root / name;
        std::ofstream(path) << text;
        return path;
    }

    // Runs the program with no display at all, its files in the test's own folder.
    SOutcome Run(const std::string& args) {
        // Qt's xcb platform needs an X display, and both display variables are removed. A run that
        // tried to bring up its windows would therefore fail instead of quietly using the
        // developer's screen.
        std::string command = "cd '" + m_root.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " +
                              "WRENLINE_ROOT='" + m_root.string() + "' '" + WRENLINE_BINARY + "' " + args +
                              " >out.txt 2>err.txt";
        int status = std::system(command.c_str());
        SOutcome outcome;
        // std::system gives a wait status and not the exit code itself, so the code has to be
        // taken out with the macros.
        if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
        outcome.out = ReadAll(m_root / "out.txt");
        outcome.err = ReadAll(m_root / "err.txt");
        return outcome;
    }

    static std::string Example(const char* name) { return std::string(WRENLINE_EXAMPLES) + "/" + name; }

    fs::path m_root;
    static inline int s_n = 0;
};

// Each example runs twice, first with the default report, TAP on standard output, and then with
// JUnit written to a file. The step count in the row is checked against both.
TEST_F(Headless, EachExamplePassesOnTheVirtualBoardWithTapAndJunit) {
    struct Row {
        const char* file;
        int steps;
    } rows[] = {{"at_basics.lua", 4}, {"dial_ring_answer.lua", 4}, {"soak.lua", 1}};
    for (const Row& row : rows) {
        SOutcome tap = Run("--script " + Example(row.file));
        EXPECT_EQ(tap.code, 0) << row.file << "\n" << tap.out << tap.err;
        EXPECT_EQ(tap.out.rfind("TAP version 13\n", 0), 0u) << tap.out;
        // The line breaks on both sides make this the whole plan line, so 1..4 is not mistaken for
        // the beginning of 1..40.
        EXPECT_NE(tap.out.find("\n1.." + std::to_string(row.steps) + "\n"), std::string::npos) << tap.out;
        EXPECT_EQ(tap.out.find("not ok"), std::string::npos) << tap.out;

        SOutcome junit = Run("--script " + Example(row.file) + " --report junit report.xml");
        EXPECT_EQ(junit.code, 0) << row.file << junit.err;
        EXPECT_EQ(junit.out, "") << "the report goes to its file";
        SJunit read = ReadJunit(m_root / "report.xml");
        EXPECT_TRUE(read.wellFormed) << ReadAll(m_root / "report.xml");
        EXPECT_EQ(read.suites, 1);
        // Compares the elements counted by the reader; the next line compares the total that the
        // report states about itself.
        EXPECT_EQ(read.cases, row.steps);
        EXPECT_EQ(read.testsAttr, QString::number(row.steps));
        EXPECT_EQ(read.failuresAttr, "0");
        EXPECT_EQ(read.failures + read.errors, 0);
    }
    std::string log = ReadAll(m_root / "x.log");
    EXPECT_NE(log.find("script: soak: 1000 round trips, median "), std::string::npos);
    EXPECT_NE(log.find("set dtr to 0\n"), std::string::npos) << "the link's own lines, as a tap gives them";
    // Three bytes are what a plain send("AT") puts on the line: two letters and the CR.
    EXPECT_NE(log.find("wrote 3 bytes\n"), std::string::npos);
    std::string com = ReadAll(m_root / "com.log");
    EXPECT_NE(com.find("REVISION 01.00\r\n"), std::string::npos);
    EXPECT_NE(com.find("NO CARRIER"), std::string::npos);
}

TEST_F(Headless, AFailingStepIsExitOneAndAFailureInTheJunit) {
    // The raw string passes \" on to Lua, which makes it a plain quote. The name then holds <, >,
    // & and quotes, which XML must escape and the reader must give back unchanged.
    fs::path script = Write("fails.lua", R"lua(
step("AT", function() send("AT") expect("OK") end)
step("a <tricky> & \"quoted\" name", function() send("ATI") expect("NOT THERE", 100) end)
)lua");
    SOutcome outcome = Run("--script " + script.string() + " --report junit out.xml --port COM2: --speed 115200 --frame 8n1");
    EXPECT_EQ(outcome.code, 1) << outcome.err;
    SJunit read = ReadJunit(m_root / "out.xml");
    ASSERT_TRUE(read.wellFormed);
    EXPECT_EQ(read.cases, 2);
    EXPECT_EQ(read.failures, 1);
    EXPECT_EQ(read.failuresAttr, "1");
    ASSERT_EQ(read.names.size(), 2);
    EXPECT_EQ(read.names[1], "a <tricky> & \"quoted\" name");
    ASSERT_EQ(read.failureMessages.size(), 1);
    EXPECT_TRUE(read.failureMessages[0].contains("fails.lua:3: expect 'NOT THERE' timed out after 100 ms"));
    EXPECT_TRUE(read.failureMessages[0].contains("WRENLINE VGM1")) << "with the text seen";
}

TEST_F(Headless, AScriptErrorIsExitTwoWithFileAndLineAndNothingLostFromComLog) {
    fs::path script = Write("broken.lua", "send('ATI')\nexpect('REVISION 01.00\\r\\n')\nline('BOGUS')\n");
    SOutcome outcome = Run("--script " + script.string() + " --report junit e.xml");
    EXPECT_EQ(outcome.code, 2);
    EXPECT_NE(outcome.err.find("wrenline: " + script.string() + ":3: line: unknown line 'BOGUS'"), std::string::npos)
        << outcome.err;
    SJunit read = ReadJunit(m_root / "e.xml");
    EXPECT_TRUE(read.wellFormed);
    // The report is written for a broken script too, with the reason as an error element and not
    // as a failure.
    EXPECT_EQ(read.errors, 1);
    EXPECT_EQ(read.errorsAttr, "1");
    std::string com = ReadAll(m_root / "com.log");
    EXPECT_NE(com.find("ATI\r\r\nWRENLINE VGM1\r\nREVISION 01.00\r\n\r\nOK\r\n"), std::string::npos)
        << "the whole answer, the OK after the match included";

    fs::path syntax = Write("syntax.lua", "send('AT'\n");
    SOutcome tap = Run("--script " + syntax.string());
    EXPECT_EQ(tap.code, 2);
    EXPECT_NE(tap.out.find("Bail out! " + syntax.string() + ":2:"), std::string::npos) << tap.out;
}

// The speed is given once as a number and once as a string, and both must work. After each change
// the board has to answer an AT, so a setting that broke the connection would fail the step.
TEST_F(Headless, SettingGoesThroughTheLineSettingsAsTheLineWindowWrites) {
    fs::path script = Write("setting.lua", R"lua(
step("9600 7e1", function()
  setting{speed = 9600, frame = "7e1"}
  send("AT") expect("OK\r\n")
  setting{speed = "115200", frame = "8n1", flow = "none"}
  send("AT") expect("OK\r\n")
end)
)lua");
    // Starts from 57600, a speed neither call uses, so both calls have something to change.
    SOutcome outcome = Run("--script " + script.string() + " --speed 57600 --frame 8N1 --flow none");
    EXPECT_EQ(outcome.code, 0) << outcome.out << outcome.err;
    std::string log = ReadAll(m_root / "x.log");
    // This is the mark of a state written to a port. The test of scripts that cannot run looks for
    // its absence.
    EXPECT_NE(log.find("dtr: "), std::string::npos) << "the state writes' own lines";
}

// The rows are a report without its file, an unknown report kind, a time-out that is no number and
// a missing script name. None of them needs a port or a readable script to be refused.
TEST_F(Headless, MistakesOfTheCommandLineAreExitTwo) {
    const char* rows[] = {
        "--script x.lua --report junit",
        "--script x.lua --report xml",
        "--script x.lua --timeout soon",
        "--script",
    };
    for (const char* row : rows) {
        SOutcome outcome = Run(row);
        EXPECT_EQ(outcome.code, 2) << row;
        EXPECT_NE(outcome.err.find("wrenline: "), std::string::npos) << row;
    }
    SOutcome missing = Run("--script no_such.lua");
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("no_such.lua: cannot read the script"), std::string::npos) << missing.err;
    // A folder is no script: not an empty one that passes.
    SOutcome folder = Run("--script " + m_root.string());
    EXPECT_EQ(folder.code, 2) << folder.out;
    EXPECT_NE(folder.err.find(": cannot read the script: it is a folder"), std::string::npos) << folder.err;
    // The script is a working example, so the port is left as the only reason to fail.
    SOutcome noPort = Run("--script " + Example("at_basics.lua") + " --port COM9:");
    EXPECT_EQ(noPort.code, 2);
    EXPECT_NE(noPort.err.find("cannot open the port COM9: ("), std::string::npos) << noPort.err;
    EXPECT_EQ(noPort.err.find("COM9::"), std::string::npos) << "the reason is not run into the port's own colon";
}

// A script that cannot run fails before anything touches its port: no open (no DTR
// raised on a board for a script that never runs), so a port that would not open is not
// the reason given either. One line on standard error, exit status 2.
TEST_F(Headless, AScriptThatCannotRunFailsBeforeItsPortIsTouched) {
    // The folder's name ends in .lua, so the refusal has to come from what it is and not from its
    // extension.
    fs::create_directories(m_root / "folder.lua");
    struct Row {
        std::string script;
        std::string reason;
    } rows[] = {
        {(m_root / "no_such.lua").string(), "no_such.lua: cannot read the script: "},
        {(m_root / "folder.lua").string(), "folder.lua: cannot read the script: it is a folder"},
        {Write("syntax.lua", "send('AT')\nsend('AT'\n").string(), "syntax.lua:3: "},
    };
    for (const Row& row : rows) {
        // COM9: does not open here and COM2: does. The same reason on both shows that the script
        // is checked before the port.
        for (const char* port : {"COM2:", "COM9:"}) {
            SCOPED_TRACE(row.script + " on " + port);
            // Removed before each run, so the checks on its text below cannot meet lines from an
            // earlier one.
            fs::remove(m_root / "x.log");
            SOutcome outcome = Run("--script " + row.script + " --port " + port);
            EXPECT_EQ(outcome.code, 2);
            // Checks the program's name and the folder up to the last slash; the row's reason then
            // covers the file name and what follows it.
            EXPECT_NE(outcome.err.find("wrenline: " + row.script.substr(0, row.script.rfind('/') + 1)), std::string::npos)
                << outcome.err;
            EXPECT_NE(outcome.err.find(row.reason), std::string::npos) << outcome.err;
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
            const std::string log = ReadAll(m_root / "x.log");
            EXPECT_EQ(log.find("CreateFile"), std::string::npos) << log;
            EXPECT_EQ(log.find("dtr: "), std::string::npos) << "no state written to a port: " << log;
        }
    }
}

TEST_F(Headless, TimeoutEndsARunawayScript) {
    fs::path script = Write("spin.lua", "send('AT')\nwhile true do end\n");
    SOutcome outcome = Run("--script " + script.string() + " --timeout 1");
    EXPECT_EQ(outcome.code, 2);
    EXPECT_NE(outcome.err.find("spin.lua:2: timed out after 1"), std::string::npos) << outcome.err;
}

TEST_F(Headless, SigtermAndSigintStopTheScriptAndThePortIsClosed) {
    fs::path script = Write("wait.lua", "send('AT')\nexpect('OK')\nlog('waiting')\nwhile true do end\n");
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // Without this, the "waiting" line of the first signal's run could end the polling below
        // before the second program has started its script.
        fs::remove(m_root / "x.log");
        fs::remove(m_root / "com.log");
        // Started by fork and exec and not through Run, because the signal must go to the
        // program's own process and Run puts a shell in between and waits for the end.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string root = m_root.string();
            setenv("WRENLINE_ROOT", root.c_str(), 1);
            (void)!freopen((root + "/out.txt").c_str(), "w", stdout);
            (void)!freopen((root + "/err.txt").c_str(), "w", stderr);
            execl(WRENLINE_BINARY, WRENLINE_BINARY, "--script", script.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves the copied test process without running
            // its exit handlers, and 127 differs from the status 2 expected below.
            _exit(127);
        }
        // Bounds the polling. When it runs out the signal is sent regardless, so the child does
        // not stay behind and the checks below report what went wrong.
        auto deadline = std::chrono::steady_clock::now() + wltest::kBound;
        while (ReadAll(m_root / "x.log").find("script: waiting") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a file another process writes
        }
        kill(child, sig);
        int status = 0;
        waitpid(child, &status, 0);
        // A process killed by the signal's default action has no exit status. Passing here means
        // the program caught the signal and ended by itself, with its report written.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(ReadAll(m_root / "out.txt").find("Bail out! " + script.string() + ":4: stopped"), std::string::npos);
        EXPECT_NE(ReadAll(m_root / "com.log").find("AT\r\r\nOK\r\n"), std::string::npos);
    }
}

}  // namespace
