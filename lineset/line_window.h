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
#pragma once

#include "link/line_settings.h"

#include <QWidget>

class CSerialLink;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace lineset {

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
    // Reads the link's settings and the port's back into the controls.
    void Refresh();

    // The reconnect choice a profile keeps (the adapters' room acts on it).
    bool Reconnect() const;
    void SetReconnect(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* BuildSettingsPage();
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
};

}  // namespace lineset
