// The launcher of the capture window; the principles are in capture_launcher.h.
#include "viewer/capture_launcher.h"

#include "viewer/capture_window.h"

#include <QApplication>

namespace wl::viewer {

namespace {

// The window the capture is opened from: the active one, else the first one shown (a
// platform without window activation, such as the offscreen one, has no active window).
QWidget* OwnerWindow() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && dynamic_cast<CCaptureWindow*>(top) == nullptr) return top;
    return nullptr;
}

}  // namespace

CCaptureLauncher::CCaptureLauncher(wl::capture::CJournal& journal) : m_journal(journal) {}

CCaptureLauncher::~CCaptureLauncher() { delete m_pWindow; }

void CCaptureLauncher::Open() {
    if (m_pWindow == nullptr) {
        m_pWindow = new CCaptureWindow(m_journal, OwnerWindow());
        QObject::connect(m_pWindow, &QObject::destroyed, [this] { m_pWindow = nullptr; });
        if (m_fnCreated) m_fnCreated(*m_pWindow);
    }
    m_pWindow->show();
    m_pWindow->raise();
    m_pWindow->activateWindow();
    m_pWindow->Refresh();
}

}  // namespace wl::viewer
