// The console as the tests run it: CDiagApp::InitInstance with its modal dialog on the
// offscreen platform, the board's registers in a recording register file, and the serial
// and radio devices replaced by test doubles that record every call. A test's body runs
// on the user-interface thread inside the modal run and works the dialog as an operator
// would; the test ends the dialog with the caption's OK button.
#pragma once

#include "console/diag_app.h"
#include "console/diag_dlg.h"
#include "console/resource.h"
#include "diag/diag.h"
#include "link/serial_link.h"
#include "platform/core/device.h"
#include "platform/core/kernel.h"
#include "platform/core/registry.h"
#include "platform/ui/menu.h"
#include "platform/ui/testing.h"
#include "support/fake_serial.h"
#include "support/log_capture.h"
#include "tests/board/recording_registers.h"
#include "support/bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace consoletest {

namespace t = wl::ui::testing;

using wltest::kBoundMs;

// A serial device that notes, when the link closes it, whether the dialog's window was
// still there and where the log's list sink pointed.
class CWatchedDevice : public wltest::FakeSerialDevice {
public:
    void Close() override {
        m_bWindowAtClose = IsWindow(m_hDialog.load()) != FALSE;
        m_pSinkAtClose = g_pDbgDlg.load();
        // What the log tests before it appends to the list.
        m_hSinkWindowAtClose = m_pSinkAtClose ? m_pSinkAtClose->GetSafeHwnd() : nullptr;
        m_bClosed = true;
        FakeSerialDevice::Close();
    }
    std::atomic<HWND> m_hDialog{nullptr};
    std::atomic<bool> m_bClosed{false};
    bool m_bWindowAtClose = true;
    IDbgListSink* m_pSinkAtClose = nullptr;
    HWND m_hSinkWindowAtClose = nullptr;
};

// Hands out a fresh device at every open, and can refuse to open.
class CWatchedDriver : public wl::IDriver {
public:
    DWORD Open(DWORD, DWORD, std::shared_ptr<wl::IDevice>* device) override {
        if (m_dwFailOpen != ERROR_SUCCESS) return m_dwFailOpen;
        ++m_nOpens;
        m_pDevice = std::make_shared<CWatchedDevice>();
        m_pDevice->SetModemStatus(m_dwStatusAtOpen);
        m_pDevice->refuseState = m_fnRefuseState;
        *device = m_pDevice;
        return ERROR_SUCCESS;
    }
    std::wstring Description() const override { return L"test port"; }
    std::wstring LastFailure() const override { return m_strFailure; }
    std::atomic<int> m_nOpens{0};
    std::shared_ptr<CWatchedDevice> m_pDevice;
    DWORD m_dwFailOpen = ERROR_SUCCESS;
    DWORD m_dwStatusAtOpen = 0;  // the lines the far end already holds when a port opens
    std::wstring m_strFailure;   // what the driver says of the call that last failed
    std::function<DWORD(const DCB&)> m_fnRefuseState;  // each new device's refusals
};

// The dialog as the tests look at it.
class CDiagDlgView : public CDiagDlg {
public:
    using CDiagDlg::m_bRefreshBits;
    using CDiagDlg::m_pLink;
};

inline CDiagDlgView& View(CDiagDlg& dlg) { return static_cast<CDiagDlgView&>(dlg); }

class Console : public testing::Test {
protected:
    static void SetUpTestSuite() { t::StartOffscreen(); }
    void SetUp() override {
        wl::RegisterDriver(L"COM2:", m_pSerial);
        wl::RegisterDriver(L"RIL1:", m_pRil);
        Regs().m_onAccess = [this](const RegisterAccess&) { m_sinkAtAccess.push_back(g_pDbgDlg.load()); };
    }
    void TearDown() override {
        t::OnModalDialogShown({});
        wl::UnregisterDriver(L"COM2:");
        wl::UnregisterDriver(L"RIL1:");
        wl::SetActiveDriversForTest(std::nullopt);
        wl::FailKeyOpenForTest(L"", ERROR_SUCCESS);
        wl::ui::FailMenusForTest(L"", false);
        g_pDbgDlg = nullptr;
    }
    CRecordingRegisterFile& Regs() { return m_recorder.File(); }

    // Runs the program's start-up; during the modal run, body gets the dialog.
    void RunConsole(const std::function<void(CDiagDlg&)>& body) {
        bool ran = false;
        t::OnModalDialogShown([&](CDialog* dialog) {
            ran = true;
            m_hDialog = dialog->GetSafeHwnd();
            body(*static_cast<CDiagDlg*>(dialog));
        });
        CDiagApp app;
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(ran) << "the dialog never ran";
    }
    CButton& Box(CDiagDlg& dlg, UINT id) { return *static_cast<CButton*>(dlg.GetDlgItem(static_cast<int>(id))); }
    CListBox& List(CDiagDlg& dlg) { return *static_cast<CListBox*>(dlg.GetDlgItem(IDC_OUTPUT)); }
    void Tap(CDiagDlg& dlg, UINT id) { t::Click(dlg.GetDlgItemHwnd(static_cast<int>(id))); }
    bool IsTicked(CDiagDlg& dlg, UINT id) { return Box(dlg, id).GetCheck() == BST_CHECKED; }
    std::wstring TextOf(CDiagDlg& dlg, UINT id) {
        CString text;
        dlg.GetDlgItem(static_cast<int>(id))->GetWindowText(text);
        return text.Str();
    }
    std::vector<std::wstring> Rows(CDiagDlg& dlg) {
        std::vector<std::wstring> rows;
        for (int i = 0; i < List(dlg).GetCount(); ++i) {
            CString row;
            List(dlg).GetText(i, row);
            rows.push_back(row.Str());
        }
        return rows;
    }
    std::wstring AllRows(CDiagDlg& dlg) {
        std::wstring all;
        for (const std::wstring& row : Rows(dlg)) all += row;
        return all;
    }
    // Runs the event loop until done holds; fails the test with what when the bound passes.
    bool Await(const std::function<bool()>& done, const char* what) {
        bool ok = t::RunEventsUntil(done, kBoundMs);
        EXPECT_TRUE(wltest::Within(ok, what));
        return ok;
    }
    std::shared_ptr<CWatchedDevice> Port() { return m_pSerial->m_pDevice; }
    // The status line's text, its lines apart.
    std::vector<std::wstring> StatusLines(CDiagDlg& dlg) {
        std::wstring text = TextOf(dlg, IDC_STATUS);
        std::vector<std::wstring> lines;
        for (std::size_t start = 0;;) {
            std::size_t end = text.find(L'\n', start);
            lines.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
            if (end == std::wstring::npos) return lines;
            start = end + 1;
        }
    }

    wltest::LogCapture m_log;
    CInstalledRecorder m_recorder;
    std::shared_ptr<CWatchedDriver> m_pSerial = std::make_shared<CWatchedDriver>();
    std::shared_ptr<CWatchedDriver> m_pRil = std::make_shared<CWatchedDriver>();
    std::vector<IDbgListSink*> m_sinkAtAccess;
    HWND m_hDialog = nullptr;
};

}  // namespace consoletest
