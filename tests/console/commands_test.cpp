// The command table: every box the operator can change and "xmit", tapped as an operator
// taps them, each seen where its work lands (the serial device, the board's registers,
// the radio interface device, the log's list sink, the panel refresh).
#include "board/board_registers.h"
#include "console_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace consoletest;

// The readers below turn what the serial device, the registers and the radio interface device
// recorded into short strings, so a test can compare an operator's tap with its effect as plain
// text. Each test taps boxes inside one RunConsole body and leaves it by the caption's OK. Records
// pile up during a run, so a reader gives either the latest entry or the whole history, and the
// order of taps matters.
class Commands : public Console {
protected:
    // Keeps overwriting the result while walking the calls oldest first, so the last match wins;
    // "none" means no such call yet. Port() is used unchecked here, so "open" must have been
    // tapped before.
    std::string LastEscape() {
        std::string last = "none";
        for (const std::string& call : Port()->Calls())
            if (call.rfind("Escape", 0) == 0) last = call;
        return last;
    }
    std::string LastRegisterWrite() {
        std::string last = "none";
        for (const RegisterAccess& a : Regs().m_accesses) {
            // Reads are skipped, so an operation that reads a register before or after changing it
            // still reports its write.
            if (!a.m_bWrite) continue;
            char text[32];
            // The casts match %x, which takes an unsigned int. Two eight-digit numbers, the equals
            // sign and the terminator need 18 of the 32 bytes.
            std::snprintf(text, sizeof text, "%08x=%08x", static_cast<unsigned>(a.m_dwAddress),
                          static_cast<unsigned>(a.m_dwValue));
            last = text;
        }
        return last;
    }
    // Returns the whole history, not the last call, so a row also proves that nothing extra was
    // sent. Before the first open there is no device and the text stops at the count, as in "opens
    // 0".
    std::string RilCalls() {
        std::string text = "opens " + std::to_string(m_pRil->m_nOpens.load());
        if (!m_pRil->m_pDevice) return text;
        const char* sep = ": ";
        for (const std::string& call : m_pRil->m_pDevice->Calls()) {
            text += sep + call;
            sep = "; ";
        }
        return text;
    }
    // The open count comes from the serial side and the rest from the link, so "opens 1, closed"
    // shows that the port was opened once and that the monitor has stopped too.
    std::string LinkState(CDiagDlg& dlg) {
        CSerialLink& link = *View(dlg).m_pLink;
        return "opens " + std::to_string(m_pSerial->m_nOpens.load()) + (link.IsOpen() ? ", open" : ", closed") +
               (link.IsMonitorRunning() ? ", monitored" : "");
    }
    std::size_t VendorCalls() {
        std::size_t n = 0;
        // With no port opened yet the count is 0. The comparison covers the full text, so a call
        // with another code or other arguments does not count; each match adds 1.
        if (Port())
            for (const std::string& call : Port()->Calls()) n += call == "IoControl efdb0292 84 0 out 0";
        return n;
    }
};

// The rows are one session, not independent cases: a tap toggles, so each expected tick follows
// from the row before. "open" comes first because the Escape rows need a port, and last because
// its second tap closes it.
TEST_F(Commands, EachBoxHandsItsTickToItsOperation) {
    enum class EProbe { Port, Escape, Register, Ril, Sink, Refresh };
    struct Row {
        UINT id;
        bool ticked;  // after the tap
        EProbe probe;
        std::string effect;
    } rows[] = {
        {IDC_OPEN, true, EProbe::Port, "opens 1, open, monitored"},
        {IDC_DTR, true, EProbe::Escape, "Escape 5"},  // SETDTR
        {IDC_DTR, false, EProbe::Escape, "Escape 6"},
        {IDC_RTS, true, EProbe::Escape, "Escape 3"},  // SETRTS: the box drives the line it names
        {IDC_RTS, false, EProbe::Escape, "Escape 4"},
        {IDC_BRK, true, EProbe::Escape, "Escape 8"},
        {IDC_BRK, false, EProbe::Escape, "Escape 9"},
        {IDC_IR, true, EProbe::Escape, "Escape 10"},  // SETIR
        {IDC_IR, false, EProbe::Escape, "Escape 11"},
        // "Ril" starts ticked without the device open: the first untick has nothing to send.
        {IDC_RIL, false, EProbe::Ril, "opens 0"},
        {IDC_RIL, true, EProbe::Ril, "opens 1: IoControl 3000318 out 4"},
        {IDC_RIL, false, EProbe::Ril, "opens 1: IoControl 3000318 out 4; IoControl 3000314 out 4; Close"},
        {IDC_GSM, true, EProbe::Register, "a4000068=00000040"},
        {IDC_GSM, false, EProbe::Register, "a4000068=00000000"},
        {IDC_MODE, true, EProbe::Register, "a4000064=00000040"},
        {IDC_MODE, false, EProbe::Register, "a4000064=00000000"},
        {IDC_MEM, true, EProbe::Register, "ac0203c8=00000001"},
        {IDC_MEM, false, EProbe::Register, "ac0203c8=00000000"},
        {IDC_DBG, false, EProbe::Sink, "off"},  // "Dbg" starts ticked
        {IDC_DBG, true, EProbe::Sink, "on"},
        {IDC_BITS, true, EProbe::Refresh, "on"},
        {IDC_BITS, false, EProbe::Refresh, "off"},
        {IDC_OPEN, false, EProbe::Port, "opens 1, closed"},
    };
    RunConsole([&](CDiagDlg& dlg) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "box " << row.id << (row.ticked ? " ticked" : " unticked"));
            Tap(dlg, row.id);
            EXPECT_EQ(IsTicked(dlg, row.id), row.ticked);
            std::string effect;
            switch (row.probe) {
                case EProbe::Port: effect = LinkState(dlg); break;
                case EProbe::Escape: effect = LastEscape(); break;
                case EProbe::Register: effect = LastRegisterWrite(); break;
                case EProbe::Ril: effect = RilCalls(); break;
                // "other" tells a sink pointing at a different dialog apart from one switched off.
                case EProbe::Sink: effect = g_pDbgDlg.load() == &dlg ? "on" : g_pDbgDlg.load() ? "other" : "off"; break;
                case EProbe::Refresh: effect = dlg.IsRefreshingBits() ? "on" : "off"; break;
            }
            EXPECT_EQ(effect, row.effect);
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// Text mode sends the low byte of each character and adds 0x0D. Hex mode adds nothing, skips what
// is not a digit and drops an unpaired last digit: "4x1" gives 0x41, and "414" gives 0x41 with the
// final 4 lost.
TEST_F(Commands, XmitSendsTheEditTextWithACarriageReturnOrItsHexPairs) {
    struct Row {
        bool hex;
        std::wstring typed;
        std::vector<std::uint8_t> sent;
    } rows[] = {
        {false, L"AT", {0x41, 0x54, 0x0D}},
        {false, L"", {0x0D}},
        {false, L"AT\r\nI", {0x41, 0x54, 0x0D, 0x0A, 0x49, 0x0D}},  // a typed line break goes out as CR LF
        {false, L"\u20AC", {0xAC, 0x0D}},                         // the low 8 bits of each character
        {true, L"41 42", {0x41, 0x42}},
        {true, L"4 1", {0x41}},
        {true, L"4x1", {0x41}},
        {true, L"414", {0x41}},
        {true, L"0d0A", {0x0D, 0x0A}},
        {true, L"00", {0x00}},
        {true, L"41\r\n42", {0x41, 0x42}},
        {true, L"\u0141\u0141", {0xAA}},  // U+0141 counts as the digit A
        {true, L"xyz", {}},               // nothing to send, yet the pump runs and XMT flips
    };
    RunConsole([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        ASSERT_TRUE(Port()) << "ticking open opened no port";
        // Runs on across the rows, since the lamp's count is not reset between them; after the
        // thirteenth row it reads 13.
        int xmt = 0;
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << (row.hex ? "hex " : "text ") << row.typed.size() << " characters");
            // A tap toggles, so "hex" is tapped only where the row's mode differs from the box.
            if (IsTicked(dlg, IDC_HEX) != row.hex) Tap(dlg, IDC_HEX);
            dlg.GetDlgItem(IDC_INPUT)->SetWindowText(row.typed.c_str());
            // Written() holds everything sent since the open, so the row's own bytes start at this
            // offset. The first row sends three bytes, and the second is then compared from offset
            // 3.
            std::size_t before = Port()->Written().size();
            Tap(dlg, IDC_XMIT);
            // Held in one local vector so that both iterators below belong to the same sequence.
            std::vector<std::uint8_t> written = Port()->Written();
            EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + static_cast<std::ptrdiff_t>(before), written.end()),
                      row.sent);
            EXPECT_EQ(TextOf(dlg, IDC_CNT_XMT), std::to_wstring(++xmt)) << "every xmit flips XMT once";
            EXPECT_EQ(TextOf(dlg, IDC_INPUT), row.typed) << "the edit box keeps its text";
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

// The steps build on each other, and vendorCalls is a running total: 0 without a port, 1 after the
// refusal, 2 after the acceptance, and still 2 when the ticked box is tapped, which sends nothing.
TEST_F(Commands, ComIsAOneWaySwitchThatStaysTickedOnlyOnAnAcceptedCode) {
    RunConsole([&](CDiagDlg& dlg) {
        struct Step {
            const char* what;
            std::function<void()> before;
            bool ticked;
            std::size_t vendorCalls;
        } steps[] = {
            {"no port open: the code fails", [] {}, false, 0},
            {"the driver refuses it", [&] {
                 // The port has to exist before the refusal can be set on it, so this step opens
                 // it first.
                 Tap(dlg, IDC_OPEN);
                 Port()->With([&] { Port()->failIoControl = ERROR_NOT_SUPPORTED; });
             }, false, 1},
            {"the driver accepts it", [&] { Port()->With([&] { Port()->failIoControl = ERROR_SUCCESS; }); }, true, 2},
            {"a tap on the ticked box", [] {}, true, 2},
        };
        for (const Step& s : steps) {
            s.before();
            // Cleared after the step's preparation and before the tap; otherwise the refusal
            // logged in the second step would still be found in the third, which expects none.
            m_log.Clear();
            Tap(dlg, IDC_COM);
            EXPECT_EQ(IsTicked(dlg, IDC_COM), s.ticked) << s.what;
            EXPECT_EQ(VendorCalls(), s.vendorCalls) << s.what;
            EXPECT_EQ(m_log.Contains(L"DeviceIoControl com 0xEFDB0292L"), !s.ticked) << s.what;
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(Commands, OpenStaysTickedWhenThePortCannotBeOpened) {
    // Set before the run so that the first tap already meets the failure.
    m_pSerial->m_dwFailOpen = ERROR_SHARING_VIOLATION;
    RunConsole([&](CDiagDlg& dlg) {
        Tap(dlg, IDC_OPEN);
        // The box shows what the operator asked for, not whether the link is open, so the next tap
        // is an untick.
        EXPECT_TRUE(IsTicked(dlg, IDC_OPEN));
        EXPECT_TRUE(m_log.Contains(L"CreateFile('COM2:')ERROR: ")) << "the failure says why";
        EXPECT_FALSE(View(dlg).m_pLink->IsOpen());
        Tap(dlg, IDC_OPEN);  // closes a link that is closed: nothing to do
        EXPECT_FALSE(IsTicked(dlg, IDC_OPEN));
        // The refused attempt is not counted as an open, and the second tap makes none.
        EXPECT_EQ(m_pSerial->m_nOpens.load(), 0);
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

TEST_F(Commands, DbgSwitchesTheListSinkAtOnce) {
    RunConsole([&](CDiagDlg& dlg) {
        struct Step {
            const char* line;
            bool tap;
            bool listed;
        } steps[] = {{"while ticked\n", false, true}, {"after untick\n", true, false}, {"after tick\n", true, true}};
        // The box starts ticked, so the first step logs without a tap. Each step has its own
        // wording, because rows listed earlier stay and would otherwise satisfy a later search.
        for (const Step& s : steps) {
            if (s.tap) Tap(dlg, IDC_DBG);
            DbgPrintf("%s", s.line);
            // Widens the ASCII text character by character and drops the line end: "after tick\n"
            // has 11 characters, of which 10 are searched for.
            std::wstring line(s.line, s.line + std::char_traits<char>::length(s.line) - 1);
            EXPECT_EQ(AllRows(dlg).find(line) != std::wstring::npos, s.listed) << s.line;
            EXPECT_TRUE(m_log.Contains(line)) << "the other sinks get every line";
        }
        t::ClickCaptionOk(dlg.GetSafeHwnd());
    });
}

}  // namespace
