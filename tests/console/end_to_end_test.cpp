// The console on the virtual board, worked as an operator works it: the real start-up,
// the board's own modem behind "COM2:", taps and typing on the offscreen platform.
#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "diag/diag.h"
#include "platform/core/device.h"
#include "platform/ui/testing.h"
#include "platform/virtual/virtualboard.h"
#include "support/log_capture.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

namespace t = wl::ui::testing;

using wltest::kBoundMs;

class EndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() { t::StartOffscreen(); }
    void SetUp() override {
        wl::RegisterDriver(L"COM2:", wl::VirtualModemDriver());
        wl::RegisterDriver(L"RIL1:", wl::VirtualRilDriver());
        m_pPreviousRegisters = wl::InstallRegisterFile(wl::VirtualBoardRegisters());
        wl::ResetVirtualBoard();
    }
    void TearDown() override {
        t::OnModalDialogShown({});
        wl::UnregisterDriver(L"COM2:");
        wl::UnregisterDriver(L"RIL1:");
        wl::InstallRegisterFile(m_pPreviousRegisters);
        g_pDbgDlg = nullptr;
    }

    static HWND Item(CDiagDlg& dlg, UINT id) { return dlg.GetDlgItemHwnd(static_cast<int>(id)); }
    static std::wstring TextOf(CDiagDlg& dlg, UINT id) {
        CString text;
        dlg.GetDlgItem(static_cast<int>(id))->GetWindowText(text);
        return text.Str();
    }
    static std::wstring ListText(CDiagDlg& dlg) {
        auto* list = static_cast<CListBox*>(dlg.GetDlgItem(IDC_OUTPUT));
        std::wstring all;
        for (int i = 0; i < list->GetCount(); ++i) {
            CString row;
            list->GetText(i, row);
            all += row.Str() + L"|";  // rows kept apart
        }
        return all;
    }
    void Send(CDiagDlg& dlg, const std::wstring& typed) {
        dlg.GetDlgItem(IDC_INPUT)->SetWindowText(L"");
        t::TypeText(Item(dlg, IDC_INPUT), typed);
        ASSERT_EQ(TextOf(dlg, IDC_INPUT), typed) << "the typing did not reach the edit box";
        t::Click(Item(dlg, IDC_XMIT));
    }
    bool Await(const std::function<bool()>& done, const char* what) {
        bool ok = t::RunEventsUntil(done, kBoundMs);
        EXPECT_TRUE(wltest::Within(ok, what));
        return ok;
    }

    wltest::LogCapture m_log;
    std::shared_ptr<wl::IRegisterFile> m_pPreviousRegisters;
};

TEST_F(EndToEnd, OpenSendAtReadOkThenMakeTheModemRing) {
    bool ran = false;
    t::OnModalDialogShown([&](CDialog* dialog) {
        ran = true;
        CDiagDlg& dlg = *static_cast<CDiagDlg*>(dialog);
        t::Click(Item(dlg, IDC_OPEN));
        Send(dlg, L"AT");
        // The modem echoes the line with its carriage return, then answers.
        if (Await([&] { return m_log.ReadFile("com.log").find("OK\r\n") != std::string::npos; }, "OK in \\com.log")) {
            EXPECT_EQ(m_log.ReadFile("com.log"), "AT\r\r\nOK\r\n");
            std::wstring list = ListText(dlg);
            // The echo continues the last line, and its carriage return opens the next.
            EXPECT_NE(list.find(L"AT|\r"), std::wstring::npos) << "the echo is not in the list";
            EXPECT_NE(list.find(L"\r\nOK\r\n"), std::wstring::npos) << "OK is not in the list";
        }
        EXPECT_NE(m_log.ReadFile("x.log").find("wrote 3 bytes\n"), std::string::npos);
        EXPECT_NE(ListText(dlg).find(L"wrote 3 bytes"), std::wstring::npos) << "Dbg is ticked: the log shows too";
        EXPECT_EQ(m_log.ReadFile("com.log").find("wrote"), std::string::npos) << "\\com.log holds received text only";

        // Each ring turns RING on and at once off again: two changes.
        Send(dlg, L"AT+WRING");
        auto rings = [&] { return std::wcstol(TextOf(dlg, IDC_CNT_RING).c_str(), nullptr, 10); };
        if (Await([&] { return rings() >= 2; }, "the RING counter reached 2")) {
            EXPECT_EQ(rings() % 2, 0);
            EXPECT_NE(static_cast<CButton*>(dlg.GetDlgItem(IDC_IND_RING))->GetState(), static_cast<UINT>(BST_PUSHED))
                << "a ring ends with the indicator off";
            Await([&] { return m_log.ReadFile("com.log").find("\r\nRING\r\n") != std::string::npos; },
                  "RING in \\com.log");
        }
        EXPECT_NE(TextOf(dlg, IDC_CNT_RCV), L"0");
        EXPECT_NE(TextOf(dlg, IDC_CNT_XMT), L"0");
        t::ClickCloseBox(dlg.GetSafeHwnd());
    });
    CDiagApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(ran) << "the dialog never ran";
}

}  // namespace

namespace {

// Opening the port on the virtual board shows what hardware shows: DTR and RTS rise with
// the open, the modem answers with DSR and CTS a few milliseconds later, and each answer
// is an event that lights its lamp and counts once.
TEST_F(EndToEnd, OpeningShowsTheModemAnsweringWithDsrAndCts) {
    bool ran = false;
    t::OnModalDialogShown([&](CDialog* dialog) {
        ran = true;
        CDiagDlg& dlg = *static_cast<CDiagDlg*>(dialog);
        t::Click(Item(dlg, IDC_OPEN));
        auto lit = [&](UINT id) { return (static_cast<CButton*>(dlg.GetDlgItem(id))->GetState() & BST_PUSHED) != 0; };
        Await([&] { return lit(IDC_IND_DSR) && lit(IDC_IND_CTS); }, "DSR and CTS lit after the open");
        Await([&] { return TextOf(dlg, IDC_CNT_DSR) == L"1" && TextOf(dlg, IDC_CNT_CTS) == L"1"; },
              "one change counted on each");
        // The modem answers each line a moment after it rose, and the open raises DTR and
        // RTS one after the other: the two answers come as one event or as two.
        const std::string log = m_log.ReadFile("x.log");
        auto has = [&](const char* line) { return log.find(line) != std::string::npos; };
        EXPECT_TRUE(has("event  CTS DSR, ") || (has("event  CTS, ") && has("event  DSR, ")))
            << "the answer came as events";
        t::ClickCloseBox(dlg.GetSafeHwnd());
    });
    CDiagApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(ran);
}

}  // namespace
