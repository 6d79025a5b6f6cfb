// Where the capture window keeps its size and place, and what it does on being closed,
// hidden and shown again; the principles are in capture_window.h.
#include "viewer/capture_window.h"

#include <QCloseEvent>
#include <QSettings>
#include <QTimer>

namespace wl::viewer {

namespace {

// Qt's settings file for "wrenline", in a group of the window's own.
constexpr const char* kSettingsOrg = "wrenline";
constexpr const char* kSettingsApp = "wrenline";
constexpr const char* kSettingsGroup = "capture";

}  // namespace

void CCaptureWindow::RestoreGeometry() {
    QSettings settings(kSettingsOrg, kSettingsApp);
    settings.beginGroup(kSettingsGroup);
    restoreGeometry(settings.value("geometry").toByteArray());
}

void CCaptureWindow::SaveGeometry() {
    QSettings settings(kSettingsOrg, kSettingsApp);
    settings.beginGroup(kSettingsGroup);
    settings.setValue("geometry", saveGeometry());
}

void CCaptureWindow::closeEvent(QCloseEvent* event) {
    SaveGeometry();
    event->accept();
}

// A hidden window reads nothing and holds none of the journal's memory; shown again, it
// catches up with everything that came meanwhile.
void CCaptureWindow::hideEvent(QHideEvent* event) {
    SaveGeometry();
    m_timer->stop();
    m_searchTimer->stop();
    m_rows.Release();
    QWidget::hideEvent(event);
}

void CCaptureWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    m_timer->start();
}

}  // namespace wl::viewer
