#include "console/diag_dlg.h"

#include "board/board_registers.h"
#include "board/board_switches.h"
#include "board/ril_switch.h"
#include "console/command_bar.h"
#include "console/command_line.h"
#include "console/dialog_template.h"
#include "console/resource.h"
#include "console/start_up.h"
#include "platform/core/kernel.h"
#include "platform/core/comm.h"
#include "platform/core/device.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "link/line_settings.h"
#include "link/serial_link.h"

#include <cstdio>
#include <iterator>
#include <filesystem>
#include <system_error>

// The command table first: every box the operator can change, and "xmit".
BEGIN_MESSAGE_MAP(CDiagDlg, CDialog)
    ON_BN_CLICKED(IDC_DTR, OnDtr)
    ON_BN_CLICKED(IDC_RTS, OnRts)
    ON_BN_CLICKED(IDC_BRK, OnBrk)
    ON_BN_CLICKED(IDC_XMIT, OnXmit)
    ON_BN_CLICKED(IDC_IR, OnIr)
    ON_BN_CLICKED(IDC_RIL, OnRil)
    ON_BN_CLICKED(IDC_GSM, OnGsm)
    ON_BN_CLICKED(IDC_MODE, OnMode)
    ON_BN_CLICKED(IDC_MEM, OnMem)
    ON_BN_CLICKED(IDC_DBG, OnDbg)
    ON_BN_CLICKED(IDC_COM, OnCom)
    ON_BN_CLICKED(IDC_OPEN, OnOpen)
    ON_BN_CLICKED(IDC_BITS, OnBits)
    ON_WM_CLOSE()
    ON_WM_TIMER()
    ON_MESSAGE(WM_DATA_ARRIVED, OnDataArrived)
    ON_MESSAGE(WM_START_OPTIONS, OnStartOptions)
    ON_COMMAND_RANGE(ID_PORT_FIRST, ID_PORT_LAST, OnPortItem)
    ON_COMMAND_RANGE(ID_SPEED_FIRST, ID_SPEED_LAST, OnSpeedItem)
    ON_COMMAND_RANGE(ID_BITS_FIRST, ID_BITS_LAST, OnBitsItem)
END_MESSAGE_MAP()

namespace {

// A box counts as ticked when its check state is BST_CHECKED exactly.
bool IsTicked(const CButton& box) { return box.GetCheck() == BST_CHECKED; }

// The system's text of an error code, as the log gives it.
std::wstring SystemText(DWORD code) {
    wchar_t* text = nullptr;
    DWORD got = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                               nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring out = got != 0 && text ? std::wstring(text) : std::wstring();
    if (text) LocalFree(text);
    return out;
}

}  // namespace

CDiagDlg::CDiagDlg() : CDialog(g_tmplDiagDialog, nullptr) {}

CDiagDlg::~CDiagDlg() {
    // The OK button leaves the log pointing here; no one may follow it once this is gone.
    IDbgListSink* self = this;
    g_pDbgDlg.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // Work handed in for the lamps and the list points here: it runs now, while this
    // still stands (its controls are gone, so it changes nothing).
    wl::ui::RunQueuedUiWork();
}

void CDiagDlg::Connect(CSerialLink* link, CBoardSwitches* switches, CRilSwitch* ril) {
    m_pLink = link;
    m_pSwitches = switches;
    m_pRil = ril;
}

void CDiagDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_BITS, m_chkBits);
    DDX_Control(pDX, IDC_OPEN, m_chkOpen);
    DDX_Control(pDX, IDC_COM, m_chkCom);
    DDX_Control(pDX, IDC_DBG, m_chkDbg);
    DDX_Control(pDX, IDC_MEM, m_chkMem);
    DDX_Control(pDX, IDC_IND_XMT, m_indXmt);
    DDX_Control(pDX, IDC_IND_RCV, m_indRcv);
    DDX_Control(pDX, IDC_CNT_XMT, m_cntXmt);
    DDX_Control(pDX, IDC_CNT_RLSD, m_cntRlsd);
    DDX_Control(pDX, IDC_CNT_RING, m_cntRing);
    DDX_Control(pDX, IDC_CNT_RCV, m_cntRcv);
    DDX_Control(pDX, IDC_CNT_DSR, m_cntDsr);
    DDX_Control(pDX, IDC_CNT_DCD, m_cntDcd);
    DDX_Control(pDX, IDC_CNT_CTS, m_cntCts);
    DDX_Control(pDX, IDC_CNT_BRK, m_cntBrk);
    DDX_Control(pDX, IDC_GSM, m_chkGsm);
    DDX_Control(pDX, IDC_MODE, m_chkMode);
    DDX_Control(pDX, IDC_OUTPUT, m_lstOutput);
    DDX_Control(pDX, IDC_RIL, m_chkRil);
    DDX_Control(pDX, IDC_IR, m_chkIr);
    DDX_Control(pDX, IDC_INPUT, m_edtInput);
    DDX_Control(pDX, IDC_HEX, m_chkHex);
    DDX_Control(pDX, IDC_IND_RLSD, m_indRlsd);
    DDX_Control(pDX, IDC_IND_RING, m_indRing);
    DDX_Control(pDX, IDC_IND_BRK, m_indBrk);
    DDX_Control(pDX, IDC_IND_DSR, m_indDsr);
    DDX_Control(pDX, IDC_IND_DCD, m_indDcd);
    DDX_Control(pDX, IDC_IND_CTS, m_indCts);
    DDX_Control(pDX, IDC_RTS, m_chkRts);
    DDX_Control(pDX, IDC_DTR, m_chkDtr);
    DDX_Control(pDX, IDC_BRK, m_chkBrk);
}

BOOL CDiagDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CreateBitPanels();
    BuildCommandBar();
    m_chkGsm.SetCheck(m_pSwitches->GetGsm() ? BST_CHECKED : BST_UNCHECKED);
    m_chkMode.SetCheck(m_pSwitches->GetMode() ? BST_CHECKED : BST_UNCHECKED);
    // The whole word counts, not one bit of it.
    m_chkMem.SetCheck(m_pSwitches->GetMem() != 0 ? BST_CHECKED : BST_UNCHECKED);
    // Check states only: their handlers do not run, so the radio interface stays closed.
    m_chkRil.SetCheck(BST_CHECKED);
    m_chkDbg.SetCheck(BST_CHECKED);
    // From here on the log reaches the list; what the panels logged did not.
    g_pDbgDlg.store(this, std::memory_order_release);
    // The output list moves its oldest rows to the cache folder; when it cannot, the log
    // says so once and the rows stay in memory.
    wl::ui::SetListSpillReport([](const std::wstring& why) { DbgPrintf("%ls\n", why.c_str()); });
    // The refresh timer runs only while "bits" is ticked (OnBits): an idle console wakes
    // nobody. "bits" starts unticked.
    if (m_bRefreshBits) SetTimer(kRefreshTimer, kRefreshPeriodMs, nullptr);
    // Beside the template: these take no part in the steps above and log nothing.
    NameForAccessibility();
    m_status.Create(this, IDC_STATUS);
    RefreshStatus();
    EnableResizing();
    ReadLamps();
    // The received bytes go to "\com.log" the moment they are drained (OnDataArrived).
    wl::ui::ServeAheadOfQueuedWork(GetSafeHwnd(), WM_DATA_ARRIVED);
    PostMessage(WM_START_OPTIONS);
    return TRUE;
}

void CDiagDlg::EnableResizing() {
    // Added room goes to the output list; the transmit line takes the added width with
    // "xmit" at its right, the status line the width at the bottom. Everything else keeps
    // the template's layout: what is above the list stays, what is under it (the bit
    // cells, the boxes) moves down with the list's bottom.
    static constexpr DIALOG_ANCHOR kAnchors[] = {
        {IDC_OUTPUT, ANCHOR_GROW_WIDTH | ANCHOR_GROW_HEIGHT},
        {IDC_INPUT, ANCHOR_GROW_WIDTH},
        {IDC_XMIT, ANCHOR_MOVE_RIGHT},
        {IDC_STATUS, ANCHOR_GROW_WIDTH | ANCHOR_MOVE_DOWN},
        {kCommandBarId, ANCHOR_GROW_WIDTH},
    };
    SetAnchors(kAnchors, static_cast<int>(std::size(kAnchors)));
}

LRESULT CDiagDlg::OnStartOptions(WPARAM, LPARAM) {
    const SStartOptions& options = g_startOptions;
    bool portRefused = !ChooseFromMenu(options.m_strPort, ID_PORT_FIRST, ID_PORT_LAST, "--port", true);
    SLineSettings line;
    bool lineAsked = StartLineSettings(&line);
    // Settings for a port that stays closed are kept for its open.
    if (lineAsked && !options.m_bOpen) m_pLink->SetLine(line);
    if (!options.m_bOpen) return 0;
    if (portRefused) {
        // Opening the port the dialog starts on instead would open one nobody asked for.
        AddStartWarning(L"--open: nothing opened, since --port " + options.m_strPort + L" was refused");
        return 0;
    }
    TapOpen(true);
    if (!lineAsked || !m_pLink->IsOpen()) return 0;
    SLineResult result = m_pLink->SetLine(line);
    if (result.m_eOutcome != SLineResult::EOutcome::Refused) return 0;
    // The port asked for does not stay open at settings other than those asked for.
    TapOpen(false);
    AddStartWarning(L"--open: closed again, since the driver refused " + std::to_wstring(line.m_dwBaud) + L" " +
                    FrameText(line) + L" with flow control " + FlowName(line.m_eFlow) + L": " +
                    SystemText(result.m_dwError));
    return 0;
}

bool CDiagDlg::StartLineSettings(SLineSettings* line) {
    const SStartOptions& options = g_startOptions;
    // A rate or frame the menus offer is chosen there, as a tap does; any other, and the
    // flow control, then go through the line settings, in one write.
    bool speedFromMenu = ChooseFromMenu(options.m_strSpeed, ID_SPEED_FIRST, ID_SPEED_LAST, "--speed", false);
    SLineSettings frame;
    std::wstring frameText = ParseFrame(options.m_strFrame, &frame) ? FrameText(frame) : options.m_strFrame;
    bool frameFromMenu = ChooseFromMenu(frameText, ID_BITS_FIRST, ID_BITS_LAST, "--frame", false);
    *line = m_pLink->LineSettings();
    bool asked = false;
    if (!speedFromMenu) asked = ParseRate(options.m_strSpeed, &line->m_dwBaud) || asked;
    if (!frameFromMenu) asked = ParseFrame(frameText, line) || asked;
    if (!options.m_strFlow.empty()) asked = ParseFlowName(options.m_strFlow, &line->m_eFlow) || asked;
    return asked;
}

void CDiagDlg::TapOpen(bool on) {
    // As a tap does: the box changes, then its handler runs.
    m_chkOpen.SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
    SendMessage(WM_COMMAND, MAKEWPARAM(IDC_OPEN, BN_CLICKED), reinterpret_cast<LPARAM>(m_chkOpen.GetSafeHwnd()));
}

bool CDiagDlg::ChooseFromMenu(const std::wstring& text, UINT first, UINT last, const char* option, bool warn) {
    if (text.empty()) return true;
    for (UINT id = first; id <= last; ++id) {
        if (GetCommandText(m_cmdBar, id).Str() != text) continue;
        SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
        return true;
    }
    // Not offered by the menu: nothing is chosen, and the user is told where he looks.
    if (warn) AddStartWarning(wl::FromUtf8Lenient(option) + L" " + text + L" is not in its menu, ignored");
    return false;
}

bool CDiagDlg::ChoosePort(const std::wstring& name) {
    return !name.empty() && ChooseFromMenu(name, ID_PORT_FIRST, ID_PORT_LAST, "port", false);
}

void CDiagDlg::TapLine(ELinkControl line, bool on) {
    struct SBox {
        ELinkControl m_eLine;
        CButton CDiagDlg::*m_pBox;
        void (CDiagDlg::*m_pfnTapped)();
    };
    static constexpr SBox kBoxes[] = {
        {ELinkControl::Dtr, &CDiagDlg::m_chkDtr, &CDiagDlg::OnDtr},
        {ELinkControl::Rts, &CDiagDlg::m_chkRts, &CDiagDlg::OnRts},
        {ELinkControl::Break, &CDiagDlg::m_chkBrk, &CDiagDlg::OnBrk},
        {ELinkControl::Ir, &CDiagDlg::m_chkIr, &CDiagDlg::OnIr},
    };
    for (const SBox& box : kBoxes) {
        if (box.m_eLine != line) continue;
        (this->*box.m_pBox).SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
        (this->*box.m_pfnTapped)();
    }
}

void CDiagDlg::AddStartWarning(const std::wstring& warning) {
    // A warning that cannot reach standard error still reaches the status line.
    (void)std::fprintf(stderr, "wrenline: %s\n", wl::ToUtf8(warning).c_str());
    g_vecStartWarnings.push_back(warning);
    m_strStatus.clear();
    RefreshStatus();
}

void CDiagDlg::CreateBitPanels() {
    CRect rcDialog;
    CRect rcList;
    GetWindowRect(&rcDialog);
    m_lstOutput.GetWindowRect(&rcList);
    CPoint origin = PanelOrigin(rcDialog, rcList);

    m_pPanel1 = std::make_unique<CBitPanel>(REG_BANK1_LEVEL, REG_BANK1_DIR, 0xFFFFFFFFu);
    m_pPanel1->CreateCells(this, origin.x, origin.y);
    m_pPanel1->Refresh();

    // Panel 2's level register is the higher address of its pair; it goes first all the same.
    m_pPanel2 = std::make_unique<CBitPanel>(REG_BANK2_LEVEL, REG_BANK2_DIR, 0x0000FFFFu);
    m_pPanel2->CreateCells(this, origin.x, origin.y + 9);
    m_pPanel2->Refresh();
}

void CDiagDlg::NameForAccessibility() {
    // Each lamp is described by the count of its changes under it.
    struct SPair {
        CButton CDiagDlg::*m_pLamp;
        CStatic CDiagDlg::*m_pCounter;
    };
    static constexpr SPair kLamps[] = {
        {&CDiagDlg::m_indDsr, &CDiagDlg::m_cntDsr},   {&CDiagDlg::m_indCts, &CDiagDlg::m_cntCts},
        {&CDiagDlg::m_indBrk, &CDiagDlg::m_cntBrk},   {&CDiagDlg::m_indDcd, &CDiagDlg::m_cntDcd},
        {&CDiagDlg::m_indRing, &CDiagDlg::m_cntRing}, {&CDiagDlg::m_indRlsd, &CDiagDlg::m_cntRlsd},
        {&CDiagDlg::m_indRcv, &CDiagDlg::m_cntRcv},   {&CDiagDlg::m_indXmt, &CDiagDlg::m_cntXmt},
    };
    // The lamps read apart from the boxes of the same text ("BRK" the box, "BRK indicator"
    // the lamp), and each counter is named for its lamp and labelled by it.
    for (const SPair& pair : kLamps) {
        CButton& lamp = this->*pair.m_pLamp;
        CStatic& counter = this->*pair.m_pCounter;
        CString text;
        lamp.GetWindowText(text);
        lamp.SetAccessibleName((std::wstring(text.Str()) + L" indicator").c_str());
        counter.SetAccessibleName((std::wstring(text.Str()) + L" count").c_str());
        lamp.SetAccessibleDescription(counter);
    }
    m_edtInput.SetAccessibleName(L"transmit text");
    m_lstOutput.SetAccessibleName(L"output");
    CBitPanel* panels[] = {m_pPanel1.get(), m_pPanel2.get()};
    for (int p = 0; p < 2; ++p) {
        for (int bit = 0; bit < 32; ++bit) {
            std::wstring name = L"panel " + std::to_wstring(p + 1) + L" bit " + std::to_wstring(bit);
            panels[p]->Cell(bit).SetAccessibleName(name.c_str());
        }
    }
}

void CDiagDlg::OnTimer(UINT_PTR nIDEvent) {
    if (m_bRefreshBits) {
        m_pPanel1->Refresh();
        m_pPanel2->Refresh();
    }
    RefreshStatus();
    CDialog::OnTimer(nIDEvent);
}

SLinkStatus CDiagDlg::CurrentStatus() const {
    SLinkStatus status;
    status.m_strPort = m_pLink->Port().Str();
    if (auto driver = wl::FindDriver(status.m_strPort)) {
        status.m_strBinding = driver->Description();
        status.m_strFailure = driver->LastFailure();
        status.m_strNoLine = driver->NoLine();
    }
    status.m_strSpeed = m_pLink->Speed().Str();
    status.m_strFrame = m_pLink->Frame().Str();
    if (m_pLink->IsOpen()) {
        // A monitor that has ended by itself has logged its "WaitCommEvent" line: the line
        // was hung up or unplugged.
        bool lost = m_pLink->HasMonitor() && !m_pLink->IsMonitorRunning();
        status.m_eState = lost ? ELinkState::Lost : ELinkState::Open;
        // With reconnect on, the monitor waits for the adapter instead of ending.
        if (m_pLink->IsWaitingForAdapter()) status.m_eState = ELinkState::Waiting;
        status.m_eDtr = m_eDtr;
        status.m_eRts = m_eRts;
        status.m_strRunsAt = RunsAt(status.m_strSpeed, status.m_strFrame);
    } else if (status.m_strFailure.empty() && IsTicked(m_chkOpen) && m_pLink->OpenError() != 0) {
        // A driver that names no failed call (the virtual board's): the log has the
        // system's own line, the status line says why in the host's words.
        status.m_strFailure = L"open failed: " + OpenFailureReason(m_pLink->OpenError(), SystemText(m_pLink->OpenError()));
    }
    std::error_code error;
    std::filesystem::path log = std::filesystem::absolute(wl::HostPathOf("\\x.log"), error).lexically_normal();
    status.m_strFolder = wl::FromUtf8Lenient(log.parent_path().string());
    status.m_warnings = g_vecStartWarnings;
    return status;
}

std::wstring CDiagDlg::RunsAt(const std::wstring& speed, const std::wstring& frame) const {
    // The port's state read back: a driver that cannot do what was set writes back what
    // it does (a size it kept, the rate its divisor makes).
    DCB now{};
    now.DCBlength = sizeof(DCB);
    if (!GetCommState(m_pLink->PortHandle(), &now)) return L"";
    DCB set{};
    DecodeFrameSpec(CString(frame.c_str()), set);
    std::wstring runs;
    auto add = [&runs](const std::wstring& part) { runs += (runs.empty() ? L"" : L", ") + part; };
    if (now.BaudRate != static_cast<DWORD>(std::wcstol(speed.c_str(), nullptr, 10)))
        add(std::to_wstring(now.BaudRate) + L" baud");
    if (now.ByteSize != set.ByteSize) add(std::to_wstring(now.ByteSize) + L" data bits");
    if (now.Parity != set.Parity) add(L"another parity");
    if (now.StopBits != set.StopBits) add(L"other stop bits");
    return runs;
}

void CDiagDlg::RefreshStatus() {
    SLinkStatus status = CurrentStatus();
    std::wstring text = StatusText(status);
    if (text == m_strStatus) return;
    MarkCurrentChoices();
    m_strStatus = text;
    m_status.SetWindowText(text.c_str());
    m_status.SetNotes(WarningsLabel(status.m_warnings.size()), status.m_warnings);
}

void CDiagDlg::ReadLevelsAtOpen() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!m_pLink->IsOpen() || !GetCommState(m_pLink->PortHandle(), &dcb)) {
        m_eDtr = m_eRts = ELevel::Unknown;
        return;
    }
    m_eDtr = dcb.fDtrControl != DTR_CONTROL_DISABLE ? ELevel::On : ELevel::Off;
    m_eRts = dcb.fRtsControl != RTS_CONTROL_DISABLE ? ELevel::On : ELevel::Off;
}

void CDiagDlg::OnClose() {
    g_pDbgDlg.store(nullptr, std::memory_order_release);
    CDialog::OnClose();
}

// ---------------------------------------------------------------------------------------
// The command table. Each handler reads its box's new state and hands it on; none acts on
// a result but "com".

void CDiagDlg::OnDtr() {
    bool on = IsTicked(m_chkDtr);
    m_pLink->SetDtr(on);
    if (m_pLink->IsOpen()) m_eDtr = on ? ELevel::On : ELevel::Off;
    RefreshStatus();
}

void CDiagDlg::OnRts() {
    bool on = IsTicked(m_chkRts);
    m_pLink->SetRts(on);
    if (m_pLink->IsOpen()) m_eRts = on ? ELevel::On : ELevel::Off;
    RefreshStatus();
}
void CDiagDlg::OnBrk() { m_pLink->SetBreak(IsTicked(m_chkBrk)); }
void CDiagDlg::OnIr() { m_pLink->SetIr(IsTicked(m_chkIr)); }
void CDiagDlg::OnGsm() { m_pSwitches->SetGsm(IsTicked(m_chkGsm)); }
void CDiagDlg::OnMode() { m_pSwitches->SetMode(IsTicked(m_chkMode)); }
void CDiagDlg::OnMem() { m_pSwitches->SetMem(IsTicked(m_chkMem) ? 1u : 0u); }
void CDiagDlg::OnBits() {
    m_bRefreshBits = IsTicked(m_chkBits);
    if (m_bRefreshBits) {
        SetTimer(kRefreshTimer, kRefreshPeriodMs, nullptr);
    } else {
        KillTimer(kRefreshTimer);
    }
}

// The monitor ended by itself: the line is lost, which the status line says at once
// rather than at a timer's next look, after the rows the monitor logged.
void CDiagDlg::OnMonitorEnded() {
    wl::ui::QueueUiWork([this] { RefreshStatus(); });
}

// The line is lost and reconnect waits for the adapter, or the adapter is back.
void CDiagDlg::OnLineWaiting(bool) {
    wl::ui::QueueUiWork([this] { RefreshStatus(); });
}

void CDiagDlg::OnSettingsChanged() { RefreshStatus(); }

void CDiagDlg::OnXmit() {
    CString text;
    m_edtInput.GetWindowText(text);
    if (IsTicked(m_chkHex)) {
        CString bytes;
        ParseHexPairs(text, bytes);
        text = bytes;
    } else {
        text += L'\r';
    }
    m_pLink->QueueTransmit(text);
}

void CDiagDlg::OnRil() {
    if (IsTicked(m_chkRil)) {
        m_pRil->Open();
        m_pRil->SendOnCode();
    } else {
        m_pRil->SendOffCode();
        m_pRil->Close();
    }
}

void CDiagDlg::OnDbg() {
    g_pDbgDlg.store(IsTicked(m_chkDbg) ? this : nullptr, std::memory_order_release);
}

void CDiagDlg::OnCom() {
    // A one-way switch: it cannot be unticked by a tap, and it stays ticked only while
    // the driver has accepted the vendor code.
    if (!IsTicked(m_chkCom)) {
        m_chkCom.SetCheck(BST_CHECKED);
        return;
    }
    if (!m_pLink->SendVendorCode()) m_chkCom.SetCheck(BST_UNCHECKED);
}

void CDiagDlg::OnOpen() {
    if (IsTicked(m_chkOpen)) {
        bool wasOpen = m_pLink->IsOpen();
        if (m_pLink->Open() && !wasOpen) ReadLevelsAtOpen();
    } else {
        m_pLink->Close();
    }
    RefreshStatus();
}

