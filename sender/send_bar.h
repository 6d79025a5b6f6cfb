// CSendBar: the send line and the file send, a bar of the capture window under its views.
//
// Principles of operation. The line: Enter sends what is typed with the chosen line
// ending (CR, LF, CR LF or none), or in hex the bytes of its pairs, through the link's
// QueueTransmit, exactly as "xmit" hands its text over, so the dialog logs and lights the
// same and the capture shows a TX row; Up and Down browse the lines sent before. The
// file: "Send raw file..." sends a file's bytes through the same ring (CFileSend), paced
// if asked, with a progress bar, the rate and the time left, and Cancel (Escape) at any
// moment; the outcome stays in the bar's message. The ending, the hex box, the pacing and
// the newest lines sent are kept in Qt's settings. Every control is reached by Tab, named
// for assistive technology, and takes the window's font, which the dialog's zoom sets.
// User-interface thread only; the seat outlives the bar.
#pragma once

#include "sender/file_send.h"
#include "sender/send_history.h"
#include "sender/send_line.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QSpinBox;
class QTimer;

namespace wl::viewer {
class CCaptureWindow;
}

namespace wl::sender {

class CSendSeat;

class CSendBar final : public QWidget {
public:
    CSendBar(CSendSeat& seat, QWidget* parent = nullptr);
    ~CSendBar() override;

    // The line as Enter sends it; false when there is no link to send through.
    bool SendLine();
    // Starts sending path; false, with the reason in the message, when it cannot start.
    bool StartFile(const QString& path);
    void CancelFileSend();
    void SetEnding(ELineEnding ending);
    ELineEnding Ending() const;
    void SetPace(const SPace& pace);
    SPace Pace() const;

    const CFileSend& FileSend() const { return m_send; }
    QString Message() const;
    QString ProgressText() const;
    CSendHistory& History() { return m_history; }

    // The controls, for the tests.
    QLineEdit* LineEdit() const { return m_editLine; }
    QComboBox* EndingBox() const { return m_cmbEnding; }
    QCheckBox* HexBox() const { return m_chkHex; }
    QPushButton* SendButton() const { return m_btnSend; }
    QPushButton* FileButton() const { return m_btnFile; }
    QComboBox* PaceBox() const { return m_cmbPace; }
    QSpinBox* DelayBox() const { return m_spinDelay; }
    QSpinBox* ChunkBox() const { return m_spinChunk; }
    QProgressBar* ProgressBar() const { return m_progress; }
    QPushButton* CancelButton() const { return m_btnCancel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLine();
    void BuildFile();
    void ChooseFile();
    void RunSlice();
    void ShowProgress(bool force);
    void ShowControls();
    void ShowMessage(const QString& text, bool failed);
    void LoadSettings();
    void SaveSettings() const;

    CSendSeat& m_seat;
    CSendHistory m_history;
    CFileSend m_send;
    QLineEdit* m_editLine = nullptr;
    QComboBox* m_cmbEnding = nullptr;
    QCheckBox* m_chkHex = nullptr;
    QPushButton* m_btnSend = nullptr;
    QPushButton* m_btnFile = nullptr;
    QComboBox* m_cmbPace = nullptr;
    QSpinBox* m_spinDelay = nullptr;
    QSpinBox* m_spinChunk = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_lblProgress = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QLabel* m_lblMessage = nullptr;
    QShortcut* m_keyCancel = nullptr;
    QTimer* m_timer = nullptr;
    Clock::time_point m_tShown;
    bool m_bLoading = false;
};

// Puts a send bar into window, speaking through seat.
void AddSendBar(wl::viewer::CCaptureWindow& window, CSendSeat& seat);

}  // namespace wl::sender
