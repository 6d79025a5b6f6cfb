// The line window; the principles are in line_window.h.
#include "lineset/line_window.h"

#include "lineset/profiles.h"
#include "link/serial_link.h"
#include "platform/core/device.h"
#include "platform/core/kernel.h"
#include "platform/ui/app.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include <vector>

namespace wl::lineset {

namespace {

// FollowZoom looks the dialog's zoom up by this name on the parent widget. A parent that never set
// the property gives an invalid QVariant, which counts as a factor of 1.
constexpr const char* kZoomProperty = "wrenlineZoom";

QString ToQ(const std::wstring& text) { return QString::fromStdWString(text); }

// A control with its label: the label's mnemonic reaches it, and a screen reader reads
// the label's text as its name.
template <typename T>
T* Labelled(QFormLayout* form, const QString& label, T* control) {
    // The buddy makes Alt and the underlined letter in the label move the focus to the control.
    // The accessible name is the label without its marks: "&Rate (baud):" is read as "Rate
    // (baud)".
    auto* text = new QLabel(label);
    text->setBuddy(control);
    control->setAccessibleName(QString(label).remove('&').remove(':'));
    form->addRow(text, control);
    return control;
}

// Each item carries its value as item data, so the choices are found and read by value and the
// order of a list can change freely.
QComboBox* Choice(const std::vector<std::pair<QString, int>>& items) {
    auto* box = new QComboBox;
    for (const auto& [text, value] : items) box->addItem(text, value);
    return box;
}

// findData gives -1 for a value the list has no item for; the box then keeps the choice it had
// instead of going blank.
void Select(QComboBox* box, int value) {
    int at = box->findData(value);
    if (at >= 0) box->setCurrentIndex(at);
}

std::wstring SettingsText(const SLineSettings& s) {
    return std::to_wstring(s.m_dwBaud) + L" " + FrameText(s) + L", flow control " + FlowLabel(s.m_eFlow);
}

// The system's text for an error code, to stand inside a result sentence: trimmed takes off the
// line break system messages end with. FormatMessageW returns 0 when it has no text for the code,
// and the number is shown instead: 5 would give "error 5".
QString SystemText(DWORD code) {
    wchar_t text[512] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, 512, nullptr) == 0)
        return QString("error %1").arg(code);
    return QString::fromWCharArray(text).trimmed();
}

QPushButton* Button(const QString& text, const QString& tip) {
    auto* button = new QPushButton(text);
    button->setAccessibleName(QString(text).remove('&'));
    button->setToolTip(tip);
    button->setAccessibleDescription(tip);
    return button;
}

}  // namespace

CLineWindow::CLineWindow(CSerialLink& link, QWidget* parent) : QWidget(parent, Qt::Window), m_link(link) {
    setWindowTitle(QString("wrenline line"));
    setAccessibleName(QString("Line settings"));
    // Without this, a line window still open would keep the program running after its other
    // windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    m_pTabs = new QTabWidget;
    m_pTabs->setAccessibleName(QString("line pages"));
    m_pTabs->addTab(BuildSettingsPage(), QString("&Settings"));
    layout->addWidget(m_pTabs);
    // The dialog tells of a new zoom only by changing a property on itself, and this filter is how
    // the window sees that. No event comes for a zoom set earlier, so FollowZoom runs once here as
    // well. Refresh needs the controls made by BuildSettingsPage and so comes last.
    if (parent) parent->installEventFilter(this);
    FollowZoom();
    Refresh();
}

QWidget* CLineWindow::BuildSettingsPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    m_pRate = Labelled(form, QString("&Rate (baud):"), new QComboBox);
    m_pRate->setEditable(true);
    for (DWORD rate : CommonRates()) m_pRate->addItem(QString::number(rate));
    // Ten digits is the length of the largest DWORD, 4294967295. The pattern still lets 0 and
    // 9999999999 through, so ChosenSettings puts the text through ParseRate before it is used.
    m_pRate->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{1,10}"), m_pRate));
    m_pRate->setToolTip(QString("any rate the driver takes; the list holds the common ones"));
    m_pDataBits = Labelled(form, QString("&Data bits:"), Choice({{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}}));
    std::vector<std::pair<QString, int>> parities;
    for (BYTE p : {NOPARITY, EVENPARITY, ODDPARITY, MARKPARITY, SPACEPARITY}) parities.emplace_back(ToQ(ParityLabel(p)), p);
    m_pParity = Labelled(form, QString("&Parity:"), Choice(parities));
    m_pStopBits = Labelled(form, QString("S&top bits:"), Choice({{"1", ONESTOPBIT}, {"2", TWOSTOPBITS}}));
    std::vector<std::pair<QString, int>> flows;
    // Choice holds plain ints, so the enumerator is stored as one; ChosenSettings casts it back
    // and ShowSettings casts the same way to find its item.
    for (EFlowControl f : {EFlowControl::None, EFlowControl::RtsCts, EFlowControl::XonXoff})
        flows.emplace_back(ToQ(FlowLabel(f)), static_cast<int>(f));
    m_pFlow = Labelled(form, QString("&Flow control:"), Choice(flows));
    layout->addLayout(form);

    m_pApply = Button(QString("&Apply"), QString("write the settings to the port, as the menus do"));
    m_pApply->setDefault(true);
    connect(m_pApply, &QPushButton::clicked, this, [this] { Apply(); });
    layout->addWidget(m_pApply);

    m_pRunning = new QLabel;
    m_pRunning->setAccessibleName(QString("running"));
    m_pRunning->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // setTextInteractionFlags sets a focus policy of its own, so the Tab policy has to be given
    // after it. With it the keyboard reaches the line and can select and copy its text.
    m_pRunning->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_pRunning);
    m_pResult = new QLabel;
    m_pResult->setAccessibleName(QString("result"));
    m_pResult->setWordWrap(true);
    m_pResult->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    m_pResult->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_pResult);

    m_pReconnect = new QCheckBox(QString("Re&connect after a replug"));
    m_pReconnect->setAccessibleName(QString("Reconnect after a replug"));
    m_pReconnect->setToolTip(QString("reopen the same adapter when it comes back; kept in a profile"));
    // The box takes the program's present choice before the slot is connected, so making the
    // window writes nothing back to g_bLinkReconnect.
    m_pReconnect->setChecked(g_bLinkReconnect.load());
    connect(m_pReconnect, &QCheckBox::toggled, this, [](bool on) { g_bLinkReconnect.store(on); });
    layout->addWidget(m_pReconnect);
    BuildProfileRow(layout);
    layout->addStretch(1);
    return page;
}

void CLineWindow::BuildProfileRow(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QString("Pr&ofile:"));
    m_pProfile = new QComboBox;
    m_pProfile->setEditable(true);
    m_pProfile->setAccessibleName(QString("Profile"));
    m_pProfile->setToolTip(QString("a name of letters, digits, '-', '_' and '.'"));
    // The same rule as IsProfileName: one first character that is not a dot and up to 63 more, 64
    // in all. Change the two together, or the box will accept names that saving refuses, or block
    // names that could be loaded.
    m_pProfile->setValidator(new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}"), m_pProfile));
    label->setBuddy(m_pProfile);
    m_pSave = Button(QString("Sa&ve"), QString("keep the port, the settings shown and the reconnect choice under this name"));
    m_pLoad = Button(QString("&Load"), QString("apply the profile's settings, port and reconnect choice"));
    connect(m_pSave, &QPushButton::clicked, this, [this] { SaveProfile(); });
    connect(m_pLoad, &QPushButton::clicked, this, [this] { LoadProfile(); });
    row->addWidget(label);
    row->addWidget(m_pProfile, 1);
    row->addWidget(m_pSave);
    row->addWidget(m_pLoad);
    layout->addLayout(row);
    ListProfiles();
}

// clear also empties the text of an editable box, and the first item added would then take its
// place. The text is therefore kept and put back: a name just typed and saved stays in the box,
// and on the first call the box stays empty rather than naming the first profile.
void CLineWindow::ListProfiles() {
    QString current = m_pProfile->currentText();
    m_pProfile->clear();
    for (const std::wstring& name : ProfileNames()) m_pProfile->addItem(ToQ(name));
    m_pProfile->setCurrentText(current);
}

// Only the text of the box changes: nothing is loaded, and the name need not be in the list.
void CLineWindow::SetProfileName(const QString& name) { m_pProfile->setCurrentText(name); }

// What is saved is what the controls show, applied or not, together with the port the link has
// now. A rate that cannot be parsed ends the call before any file is touched.
void CLineWindow::SaveProfile() {
    SProfile profile;
    QString why;
    if (!ChosenSettings(&profile.m_settings, &why)) {
        SayResult(QString("not saved: %1").arg(why));
        return;
    }
    profile.m_strPort = m_link.Port().Str();
    // A board name bound to a host device keeps the device; the virtual board's needs none.
    // The driver's description begins with the binding's device ("/dev/ttyUSB0 (FT232R
    // USB UART)", "usb:0403:6001 /dev/ttyUSB0 (...)").
    std::shared_ptr<wl::IDriver> driver = wl::FindDriver(profile.m_strPort);
    std::wstring description = driver ? driver->Description() : std::wstring();
    // The device is the text up to the first space, or all of it when there is none. "/dev/ttyUSB0
    // (FT232R USB UART)" gives "/dev/ttyUSB0", and "usb:0403:6001 /dev/ttyUSB0 (...)" gives
    // "usb:0403:6001".
    std::wstring device = description.substr(0, description.find(L' '));
    // The test for empty comes first because front may not be called on an empty string. rfind
    // with position 0 looks only at the start, so it is a test for the prefix.
    bool hostDevice = !device.empty() && (device.front() == L'/' || device.rfind(L"usb:", 0) == 0);
    // A port whose own name begins with '/' already is the host device and gets no binding. For
    // "COM2:" described as "/dev/ttyUSB0 (...)" the binding is "/dev/ttyUSB0"; in other cases it
    // stays empty.
    if (!profile.m_strPort.empty() && profile.m_strPort.front() != L'/' && hostDevice) profile.m_strBinding = device;
    profile.m_bReconnect = Reconnect();
    std::wstring failure;
    std::wstring name = m_pProfile->currentText().toStdWString();
    // The qualified name is needed: inside the class a bare SaveProfile finds the member function,
    // which takes no arguments. LoadProfile below does the same.
    if (!wl::lineset::SaveProfile(name, profile, &failure)) {
        SayResult(QString("not saved: %1").arg(ToQ(failure)));
        return;
    }
    ListProfiles();
    SayResult(QString("saved profile %1: %2 %3").arg(ToQ(name), ToQ(profile.m_strPort), ToQ(SettingsText(profile.m_settings))));
}

// A profile that does not load leaves the controls, the port and the reconnect choice as they
// were; only the result line changes.
void CLineWindow::LoadProfile() {
    SProfile profile;
    std::wstring why;
    std::wstring name = m_pProfile->currentText().toStdWString();
    if (wl::lineset::LoadProfile(name, &profile, &why) != ELoad::Loaded) {
        SayResult(QString("profile %1 not loaded: %2").arg(ToQ(name), ToQ(why)));
        return;
    }
    SetReconnect(profile.m_bReconnect);
    QString port;
    // The port is chosen before Apply so that the settings are written with the new port in use,
    // not the one being left. With no chooser set, or a port the chooser does not take, the
    // settings go to the port the link still has and the result says so.
    if (profile.m_strPort != m_link.Port().Str()) {
        bool chosen = m_fnChoosePort && m_fnChoosePort(profile.m_strPort);
        port = chosen ? QString(" Port %1 chosen.").arg(ToQ(profile.m_strPort))
                      : QString(" Its port %1 is not in the \"port\" menu: the port stays %2.")
                            .arg(ToQ(profile.m_strPort), ToQ(m_link.Port().Str()));
    }
    // Apply takes its settings from the controls, so the profile's must be shown first. Apply also
    // writes the result line, which is then read back and wrapped with the profile's name and the
    // note on the port.
    ShowSettings(profile.m_settings);
    Apply();
    SayResult(QString("profile %1: %2%3").arg(ToQ(name), ResultText(), port));
}

// The tab widget takes ownership of the page.
void CLineWindow::AddPage(QWidget* page, const QString& title) { m_pTabs->addTab(page, title); }

// The rate is the one typed value and so the one that can fail; the others come from fixed lists.
// The settings are gathered in a local, so on false the caller's are untouched.
bool CLineWindow::ChosenSettings(SLineSettings* settings, QString* why) const {
    SLineSettings chosen;
    if (!ParseRate(m_pRate->currentText().toStdWString(), &chosen.m_dwBaud)) {
        *why = QString("'%1' is not a rate: give a whole number of baud above 0").arg(m_pRate->currentText());
        return false;
    }
    chosen.m_nDataBits = static_cast<BYTE>(m_pDataBits->currentData().toInt());
    chosen.m_nParity = static_cast<BYTE>(m_pParity->currentData().toInt());
    chosen.m_nStopBits = static_cast<BYTE>(m_pStopBits->currentData().toInt());
    chosen.m_eFlow = static_cast<EFlowControl>(m_pFlow->currentData().toInt());
    *settings = chosen;
    return true;
}

void CLineWindow::ShowSettings(const SLineSettings& settings) {
    m_pRate->setCurrentText(QString::number(settings.m_dwBaud));
    Select(m_pDataBits, settings.m_nDataBits);
    Select(m_pParity, settings.m_nParity);
    Select(m_pStopBits, settings.m_nStopBits);
    Select(m_pFlow, static_cast<int>(settings.m_eFlow));
}

// A rate that is not one returns before Refresh, so the typed text stays in the box to be
// corrected. After the link has answered, Refresh sets the controls from the port or the link,
// also when the driver refused.
void CLineWindow::Apply() {
    SLineSettings asked;
    QString why;
    if (!ChosenSettings(&asked, &why)) {
        SayResult(QString("refused: %1").arg(why));
        return;
    }
    SLineResult result = m_link.SetLine(asked);
    switch (result.m_eOutcome) {
    case SLineResult::EOutcome::Stored:
        SayResult(QString("kept for the next open: %1").arg(ToQ(SettingsText(asked))));
        break;
    case SLineResult::EOutcome::Applied: {
        // A port with no line keeps the settings and reads them back, and they reach
        // nothing: they are not said to run.
        if (std::wstring noLine = wl::NoLineOf(m_link.Port().Str()); !noLine.empty()) {
            SayResult(QString("kept, not sent (%1): %2").arg(ToQ(noLine), ToQ(SettingsText(asked))));
            break;
        }
        QStringList notes;
        // NotTaken compares what was asked with what the port read back; no notes means that every
        // part was taken.
        for (const std::wstring& note : NotTaken(asked, result.m_running)) notes << ToQ(note);
        SayResult(notes.isEmpty() ? QString("running as asked: %1").arg(ToQ(SettingsText(asked)))
                                  : QString("applied; %1").arg(notes.join("; ")));
        break;
    }
    case SLineResult::EOutcome::Refused:
        // m_running is used only when m_bRunningKnown says it was read. Both texts go into one arg
        // call, so a "%2" inside the system's message is not taken for a place to fill.
        SayResult(QString("refused by the driver: %1 The settings before stay in force%2")
                      .arg(SystemText(result.m_dwError),
                           result.m_bRunningKnown ? QString(": ") + ToQ(SettingsText(result.m_running)) : QString(".")));
        break;
    }
    Refresh();
}

QString CLineWindow::ResultText() const { return m_pResult->text(); }

void CLineWindow::Refresh() {
    SLineSettings running;
    if (m_link.ReadLine(&running)) {
        ShowSettings(running);
        // A rate the port runs near the one asked keeps the asked one in the box.
        m_pRate->setCurrentText(QString::number(m_link.LineSettings().m_dwBaud));
    } else {
        SLineSettings settings = m_link.LineSettings();
        // While the link reports no flow control set, the box shows none, whatever its stored
        // settings hold.
        if (!m_link.FlowSet()) settings.m_eFlow = EFlowControl::None;
        ShowSettings(settings);
    }
    ShowRunning();
}

void CLineWindow::ShowRunning() {
    SLineSettings running;
    QString port = ToQ(m_link.Port().Str());
    QString text;
    // This is asked before ReadLine because a port with no line can read its settings back too,
    // and would otherwise be said to be running them.
    if (std::wstring noLine = wl::NoLineOf(m_link.Port().Str()); !noLine.empty())
        text = QString("%1 %2; %3").arg(port, m_link.ReadLine(&running) ? "open" : "closed", ToQ(noLine));
    else if (m_link.ReadLine(&running))
        text = QString("%1 running %2").arg(port, ToQ(SettingsText(running)));
    else
        text = QString("%1 closed; settings apply at the next open").arg(port);
    m_pRunning->setText(text);
    m_pRunning->setAccessibleDescription(text);
}

bool CLineWindow::Reconnect() const { return m_pReconnect->isChecked(); }
// When this changes the box, its toggled slot stores the choice in g_bLinkReconnect, so loading a
// profile changes the program's choice and not just the box.
void CLineWindow::SetReconnect(bool on) { m_pReconnect->setChecked(on); }

// The label's accessible name is the fixed word "result", so the text is also set as the
// description for a screen reader.
void CLineWindow::SayResult(const QString& text) {
    m_pResult->setText(text);
    m_pResult->setAccessibleDescription(text);
}

// The property's name is not tested: a change of another property just sets the same font again.
// The event is passed on, so the dialog still handles it.
bool CLineWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::DynamicPropertyChange) FollowZoom();
    return QWidget::eventFilter(watched, event);
}

bool CLineWindow::event(QEvent* event) {
    // Back from the dialog, where the port may have been opened, closed or set: the
    // running line says what it is now; the choices not yet applied stay as they are.
    if (event->type() == QEvent::WindowActivate) ShowRunning();
    return QWidget::event(event);
}

// Choices that were not applied before the window was hidden are replaced here when it is shown
// again.
void CLineWindow::showEvent(QShowEvent* event) {
    Refresh();
    QWidget::showEvent(event);
}

void CLineWindow::FollowZoom() {
    // The dialog starts at the zoom that makes its text the desktop's size: at that zoom
    // this window has the desktop's font, and it grows and shrinks with the dialog's.
    QVariant zoom = parent() ? parent()->property(kZoomProperty) : QVariant();
    double factor = zoom.isValid() ? zoom.toDouble() / wl::ui::DesktopFontZoom() : 1.0;
    // The size is worked out from the application's font each time, not from the window's present
    // one, so repeated zooming does not add up. A zoom of 1.5 over a starting zoom of 1.25 gives
    // 1.2, and a 10 point font becomes 12.
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * factor);
    setFont(font);
}

}  // namespace wl::lineset
