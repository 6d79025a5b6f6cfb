// The launcher of the line window; the principles are in line_launcher.h.
#include "lineset/line_launcher.h"

#include "lineset/line_window.h"

#include <QApplication>

namespace wl::lineset {

namespace {

// The window the line window is opened from: the active one, else the first one shown
// that is not a window of its own (a platform without activation has no active window).
QWidget* OwnerWindow() {
    if (QWidget* active = QApplication::activeWindow(); active && !dynamic_cast<CLineWindow*>(active)) return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->inherits("QDialog")) return top;
    return nullptr;
}

}  // namespace

CLineLauncher::~CLineLauncher() { delete m_pWindow; }

void CLineLauncher::SetLink(CSerialLink* link) {
    if (link == m_pLink) return;
    // The window holds the link it was made with: it goes with it.
    delete m_pWindow;
    m_pLink = link;
}

void CLineLauncher::SetPortChooser(std::function<bool(const std::wstring&)> chooser) {
    m_fnChoosePort = std::move(chooser);
    if (m_pWindow) m_pWindow->SetPortChooser(m_fnChoosePort);
}

void CLineLauncher::Open() {
    if (m_pLink == nullptr) return;
    if (m_pWindow == nullptr) {
        m_pWindow = new CLineWindow(*m_pLink, OwnerWindow());
        QObject::connect(m_pWindow, &QObject::destroyed, [this] { m_pWindow = nullptr; });
        m_pWindow->SetPortChooser(m_fnChoosePort);
        if (!m_strStartProfile.empty()) m_pWindow->SetProfileName(QString::fromStdWString(m_strStartProfile));
        if (m_fnCreated) m_fnCreated(*m_pWindow);
    }
    m_pWindow->show();
    m_pWindow->raise();
    m_pWindow->activateWindow();
}

}  // namespace wl::lineset
