// CScriptsWindow: the scripts window beside the dialog: a script file to pick (the
// recent ones remembered in Qt's settings for "wrenline"), run and stop, the step that
// runs and the line it is at, and a list of the steps with their verdicts, times and
// failure texts.
//
// Principles of operation: user-interface thread only. It drives the runner and shows
// what the runner's events say; it never waits for the script's thread. Every control
// is a standard widget with a name for assistive technology and a key: Alt+F the file,
// Alt+C choose..., F5 or Alt+R run, Shift+F5 or Alt+T stop; Ctrl+plus, Ctrl+minus and
// Ctrl+0 zoom its text as the dialog's keys zoom the dialog.
#pragma once

#include "script/script_runner.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace wl::script {

class CScriptsWindow final : public QWidget {
public:
    CScriptsWindow(CScriptRunner& runner, QWidget* parent = nullptr);
    ~CScriptsWindow() override;

    // The commands, for the keyboard, the buttons and the tests.
    void SetScript(const QString& path);
    QString Script() const;
    bool Run();
    void Stop();
    void ChooseWithDialog();
    void Zoom(int steps);  // 0: back to the start's size

    // What the window shows, for the tests.
    QString StateText() const;
    int StepCount() const;
    // Columns: verdict, step, line, time, failure.
    QString StepText(int row, int column) const;
    bool IsRunning() const { return m_bRunning; }
    // How many runs have ended since the window was made.
    int RunsEnded() const { return m_nRunsEnded; }

private:
    void BuildControls();
    void AddShortcuts();
    void NameForAccessibility();
    void UpdateControls();
    void RememberRecent(const QString& path);
    void LoadRecent();

    void OnStepStarted(const std::string& name, int line);
    void OnStepEnded(const SStepResult& step);
    void FitStepColumn();
    void OnLine(int line);
    void OnFinished(const SScriptResult& result);

    CScriptRunner& m_runner;
    QComboBox* m_cmbFile = nullptr;
    QPushButton* m_btnChoose = nullptr;
    QPushButton* m_btnRun = nullptr;
    QPushButton* m_btnStop = nullptr;
    QLabel* m_lblState = nullptr;
    QTreeWidget* m_tree = nullptr;
    bool m_bRunning = false;
    std::string m_strStep;  // the step that runs, empty between steps
    int m_nLine = 0;
    double m_dBasePoints = 0;
    int m_nZoom = 0;
    int m_nRunsEnded = 0;
};

}  // namespace wl::script
