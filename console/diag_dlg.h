// CDiagDlg: the console's one window, the modal dialog of template 102 with every control
// of the console, the two register bit panels and the command bar.
//
// Principles of operation: start-up constructs the dialog on its own frame, connects it to
// the serial link, the board switches and the radio interface switch (none owned), makes
// it the link's owner and runs it modally; the dialog object outlives the link's monitor
// thread, since start-up destroys the link first. Every handler runs on the
// user-interface thread. NHthread reaches the dialog only through the link owner's
// operations, the posted data-arrived message and the diagnostic log's list sink; each of
// those works the controls through the framework's ordered work queue, which carries
// the work to the user-interface thread in the order it was handed in, never under a
// lock; the monitor does not wait for it unless the queue is full. g_pDbgDlg points
// here from the end of the initialisation until WM_CLOSE (or while "Dbg" is ticked).
#pragma once

#include "board/bit_panel.h"
#include "console/status_text.h"
#include "diag/diag.h"
#include "link/link_observer.h"
#include "link/link_owner.h"
#include "platform/ui/framework.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CSerialLink;
struct SLineSettings;
class CBoardSwitches;
class CRilSwitch;

class CDiagDlg : public CDialog, public IDbgListSink, public ILinkOwner {
public:
    CDiagDlg();
    ~CDiagDlg() override;

    void Connect(CSerialLink* link, CBoardSwitches* switches, CRilSwitch* ril);

    // Null once the window is gone; safe on any thread.
    HWND GetSafeHwnd() const override { return CDialog::GetSafeHwnd(); }

    // The diagnostic log's list sink, and the output list's append for received text;
    // any thread. The whole append runs on the user-interface thread, in the order of the
    // calls from both threads; a caller on another thread does not wait for it.
    void AppendOutput(const CString& text) override;
    void AppendLogOutput(const std::vector<CString>& texts, const std::function<void()>& fileAppend) override;

    // The serial link's owner: the indicator operations and the overflow hooks; any
    // thread. Each takes its lamp's state and counter as the operations before it left
    // them (under m_lampLock), logs on the calling thread, and hands the lamp's repaint
    // to the user-interface thread without waiting for it.
    void SetBrkIndicator(bool on) override;
    void SetCtsIndicator(bool on) override;
    void SetDsrIndicator(bool on) override;
    void SetRingIndicator(bool on) override;
    void SetRlsdIndicator(bool on) override;
    void ToggleRcvIndicator() override;
    void ToggleXmtIndicator() override;
    void OnRxOverflow() override;
    void OnTxOverflow() override;
    void OnMonitorEnded() override;
    void OnLineWaiting(bool waiting) override;
    void ShowModemStatus(DWORD status) override;
    // Settings written beside the menus (the line window): the status line and the
    // menus' checked items follow them.
    void OnSettingsChanged() override;

    // Chooses name from the "port" menu as a tap there does (the same log line and
    // boxes); false when the menu lacks it. For the rooms beside the dialog (a profile
    // loaded in the line window). User-interface thread.
    bool ChoosePort(const std::wstring& name);
    // Ticks or clears the box of one control line and runs its handler, as a tap on it
    // does (the same link call, log line and status line). For the rooms beside the
    // dialog (a script's dtr()). User-interface thread.
    void TapLine(ELinkControl line, bool on);

    // For tests and the screenshot program.
    CBitPanel* Panel1() const { return m_pPanel1.get(); }
    CBitPanel* Panel2() const { return m_pPanel2.get(); }
    bool IsRefreshingBits() const { return m_bRefreshBits; }
    const CCommandBar& CommandBar() const { return m_cmdBar; }
    HWND StatusLineHwnd() const { return m_status.GetSafeHwnd(); }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void CreateBitPanels();
    void BuildCommandBar();
    // What assistive technology reads where a control's text does not say it.
    void NameForAccessibility();
    // The window grows with the list taking the room, and zooms.
    void EnableResizing();

    // The status line under the template's controls: what the link is doing, where the
    // files go, and the warnings of start-up. Refreshed by every handler that changes
    // the link and by the timer, which sees a monitor that has ended by itself.
    SLinkStatus CurrentStatus() const;
    // What the open port runs at where it differs from the speed and frame set; "" else.
    std::wstring RunsAt(const std::wstring& speed, const std::wstring& frame) const;
    void RefreshStatus();
    // Marks the link's port, speed and frame as the checked items of their menus.
    void MarkCurrentChoices();
    // After an open: the line levels the port took, read back from its state.
    void ReadLevelsAtOpen();

    // The command table: one handler per box and "xmit", in the message map's order.
    void OnDtr();
    void OnRts();
    void OnBrk();
    void OnXmit();
    void OnIr();
    void OnRil();
    void OnGsm();
    void OnMode();
    void OnMem();
    void OnDbg();
    void OnCom();
    void OnOpen();
    void OnBits();

    // The command bar's menus.
    void OnPortItem(UINT id);
    void OnSpeedItem(UINT id);
    void OnBitsItem(UINT id);

    void OnClose();
    void OnTimer(UINT_PTR nIDEvent);
    LRESULT OnDataArrived(WPARAM wParam, LPARAM lParam);
    // The command line's port, speed, frame and "open", as if chosen and tapped.
    LRESULT OnStartOptions(WPARAM wParam, LPARAM lParam);
    // Chooses text from the menu of ids first to last as a tap does; false when the menu
    // has no such item (said on the status line and standard error when warn is set).
    // An empty text chooses nothing and is true.
    bool ChooseFromMenu(const std::wstring& text, UINT first, UINT last, const char* option, bool warn);
    // The line settings the command line asks for beyond the menus' choices, which it
    // makes; false when it asks for none.
    bool StartLineSettings(SLineSettings* line);
    // Ticks or unticks "open" as a tap does.
    void TapOpen(bool on);
    // A warning of start-up: on standard error and on the status line.
    void AddStartWarning(const std::wstring& warning);

    // A lamp and its counter: what they show is what the operations made of them, kept
    // here under m_lampLock so that either thread reads and moves it whole. The controls
    // follow on the user-interface thread, one refresh queued at a time.
    struct SLamp {
        CButton* m_pIndicator;
        CStatic* m_pCounter;
        bool m_bPushed = false;
        bool m_bChecked = false;
        unsigned long m_nCount = 0;
        bool m_bRefreshQueued = false;
        // What the controls show now; the user-interface thread's only. A refresh that
        // finds the lamp or the counter as it is leaves it alone, unrepainted.
        bool m_bShownPushed = false;
        unsigned long m_nShownCount = 0;
    };
    // The indicators' shared steps.
    void SetIndicator(SLamp& lamp, bool on);
    void ToggleIndicator(SLamp& lamp);
    void QueueLampRefresh(SLamp& lamp, bool queue);
    void RefreshLamp(SLamp& lamp);
    // The lamps' state as the controls show it at the end of the initialisation.
    void ReadLamps();
    // The output list's append rule, on the user-interface thread.
    void AppendToList(const CString& text);

    DECLARE_MESSAGE_MAP()

    // The control wrappers, in the order of the binding table.
    CButton m_chkBits;
    CButton m_chkOpen;
    CButton m_chkCom;
    CButton m_chkDbg;
    CButton m_chkMem;
    CButton m_indXmt;
    CButton m_indRcv;
    CStatic m_cntXmt;
    CStatic m_cntRlsd;
    CStatic m_cntRing;
    CStatic m_cntRcv;
    CStatic m_cntDsr;
    CStatic m_cntDcd;
    CStatic m_cntCts;
    CStatic m_cntBrk;
    CButton m_chkGsm;
    CButton m_chkMode;
    CListBox m_lstOutput;
    CButton m_chkRil;
    CButton m_chkIr;
    CEdit m_edtInput;
    CButton m_chkHex;
    CButton m_indRlsd;
    CButton m_indRing;
    CButton m_indBrk;
    CButton m_indDsr;
    CButton m_indDcd;
    CButton m_indCts;
    CButton m_chkRts;
    CButton m_chkDtr;
    CButton m_chkBrk;

    CCommandBar m_cmdBar;
    CSerialLink* m_pLink = nullptr;
    CBoardSwitches* m_pSwitches = nullptr;
    CRilSwitch* m_pRil = nullptr;
    std::unique_ptr<CBitPanel> m_pPanel1;
    std::unique_ptr<CBitPanel> m_pPanel2;
    bool m_bRefreshBits = false;
    // The command bar's popup menus, kept as long as the bar that shows them.
    std::vector<std::unique_ptr<CMenu>> m_menus;

    CStatusLine m_status;

    std::mutex m_lampLock;
    SLamp m_lampBrk{&m_indBrk, &m_cntBrk};
    SLamp m_lampCts{&m_indCts, &m_cntCts};
    SLamp m_lampDsr{&m_indDsr, &m_cntDsr};
    SLamp m_lampRing{&m_indRing, &m_cntRing};
    SLamp m_lampRlsd{&m_indRlsd, &m_cntRlsd};
    SLamp m_lampRcv{&m_indRcv, &m_cntRcv};
    SLamp m_lampXmt{&m_indXmt, &m_cntXmt};
    std::wstring m_strStatus;  // the text the status line shows
    // DTR and RTS as the link last set them: the port's own at open, then each tap's.
    ELevel m_eDtr = ELevel::Unknown;
    ELevel m_eRts = ELevel::Unknown;
};
