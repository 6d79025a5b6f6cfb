// CLineWindow: the line settings beside the dialog's menus. Any rate (a list of the
// common ones, or typed), data bits, parity, stop bits and flow control, written through
// the link in one state write (CSerialLink::SetLine) as the menus' choices are; then what
// the port reads back, and each part the adapter did not take, in the result line.
//
// Principles of operation: one window per program (CLineLauncher), on the user-interface
// thread only; it holds the link it was made with and never outlives it (the launcher
// closes it when the link goes). The controls start from the link's own settings and
// follow what the port reads back whenever the window is shown or the settings are
// applied. Its text follows the dialog's zoom: the dialog's widget carries its zoom as
// the property "wrenlineZoom", and the window scales the desktop's font by that zoom
// over the zoom the program starts at. Other rooms add pages beside the settings' (the
// adapters view) with AddPage.
//
// Profiles: "Save" keeps the port, the device bound to it, the settings shown and the
// reconnect choice under the name given; "Load" shows a profile's settings and applies
// them, sets its reconnect choice, and chooses its port from the dialog's "port" menu
// (as a tap there does) when it is not the port in use. The reconnect box is the
// program's reconnect choice (g_bLinkReconnect).
#pragma once

#include "link/line_settings.h"

#include <QWidget>

#include <functional>
#include <string>

class CSerialLink;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace wl::lineset {

class CLineWindow : public QWidget {
public:
    CLineWindow(CSerialLink& link, QWidget* parent);

    // A page of another room beside the settings' own.
    void AddPage(QWidget* page, const QString& title);

    // The controls as settings; false (and the reason) when the rate is not one.
    bool ChosenSettings(SLineSettings* settings, QString* why) const;
    void ShowSettings(const SLineSettings& settings);
    // Writes the chosen settings through the link and tells what came of it.
    void Apply();
    // The result line's text, as a screen reader reads it too.
    QString ResultText() const;
    // Reads the link's settings and the port's back into the controls and the running
    // line (when shown, and after Apply).
    void Refresh();
    // The running line only: what the port reads back now (when the window is activated).
    void ShowRunning();

    // The reconnect choice, the program's (g_bLinkReconnect) and a profile's.
    bool Reconnect() const;
    void SetReconnect(bool on);

    // Chooses a port from the dialog's "port" menu; false when the menu lacks it.
    using PortChooser = std::function<bool(const std::wstring&)>;
    void SetPortChooser(PortChooser chooser) { m_fnChoosePort = std::move(chooser); }
    // The profile named in the profile box: saved from the window, or loaded into it.
    void SaveProfile();
    void LoadProfile();
    void SetProfileName(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* BuildSettingsPage();
    void BuildProfileRow(QVBoxLayout* layout);
    void ListProfiles();
    void FollowZoom();
    void SayResult(const QString& text);

    CSerialLink& m_link;
    QTabWidget* m_pTabs = nullptr;
    QComboBox* m_pRate = nullptr;
    QComboBox* m_pDataBits = nullptr;
    QComboBox* m_pParity = nullptr;
    QComboBox* m_pStopBits = nullptr;
    QComboBox* m_pFlow = nullptr;
    QCheckBox* m_pReconnect = nullptr;
    QPushButton* m_pApply = nullptr;
    QLabel* m_pRunning = nullptr;
    QLabel* m_pResult = nullptr;
    QComboBox* m_pProfile = nullptr;
    QPushButton* m_pSave = nullptr;
    QPushButton* m_pLoad = nullptr;
    PortChooser m_fnChoosePort;
};

}  // namespace wl::lineset
