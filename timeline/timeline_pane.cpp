// The timeline's pane: its bar, its reading and its exports; see timeline_pane.h.

#include "timeline/timeline_pane.h"

#include "timeline/timeline_view.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QToolButton>
#include <QVBoxLayout>

#include <sstream>

namespace wl::timeline {

CTimelinePane::CTimelinePane(const CLineModel* pModel, QWidget* parent)
    : QWidget(parent), m_pModel(pModel), m_pView(new CTimelineView(pModel, this)), m_pReading(new QLabel(this)),
      m_pStatus(new QLabel(this)), m_pBar(new QHBoxLayout) {
    setAccessibleName("Timeline");
    QHBoxLayout* bar = m_pBar;
    bar->setSpacing(2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(m_pView, 1);
    layout->addWidget(m_pReading);
    layout->addWidget(m_pStatus);

    // The mnemonics (Alt and the underlined letter) keep clear of the capture window's
    // own, whose bar stays above every tab; SVG has none left and is reached with Tab.
    CTimelineView* view = m_pView;
    AddButton("Zoom &in", "Zoom in", QKeySequence(), [view] { view->ZoomIn(); });
    AddButton("Zoom o&ut", "Zoom out", QKeySequence(), [view] { view->ZoomOut(); });
    AddButton("&Whole", "Whole session", QKeySequence(), [view] { view->ShowWhole(); });
    m_pFollow = AddButton("Foll&ow", "Follow the newest time", QKeySequence(), [this] {
        m_pView->SetFollowing(m_pFollow->isChecked());
    });
    m_pFollow->setCheckable(true);
    AddButton("Marker &A", "Marker A at cursor", QKeySequence(), [view] { view->SetMarkerAtCursor(0); });
    AddButton("Mar&ker B", "Marker B at cursor", QKeySequence(), [view] { view->SetMarkerAtCursor(1); });
    AddButton("Clear &markers", "Clear markers", QKeySequence(), [view] { view->ClearMarkers(); });
    bar->addStretch(1);
    AddButton("PN&G...", "Export the visible range as PNG", QKeySequence(), [this] {
        AskAndExport("Export the visible range as PNG", "PNG pictures (*.png)", "png", &CTimelinePane::ExportPng);
    });
    AddButton("SVG...", "Export the visible range as SVG", QKeySequence(), [this] {
        AskAndExport("Export the visible range as SVG", "SVG drawings (*.svg)", "svg", &CTimelinePane::ExportSvg);
    });
    AddButton("VC&D...", "Export every line as a value change dump", QKeySequence(), [this] {
        AskAndExport("Export every line as a value change dump", "Value change dumps (*.vcd)", "vcd",
                     &CTimelinePane::ExportVcd);
    });

    m_pReading->setAccessibleName("Cursor reading");
    m_pReading->setWordWrap(true);
    m_pReading->setTextFormat(Qt::PlainText);
    m_pReading->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pReading->setFocusPolicy(Qt::TabFocus);
    m_pStatus->setAccessibleName("Timeline status");
    m_pStatus->setTextFormat(Qt::PlainText);
    m_pView->SetOnChanged([this] { Refresh(); });
    Refresh();
}

QToolButton* CTimelinePane::AddButton(const QString& text, const QString& name, const QKeySequence& key,
                                      const std::function<void()>& fn) {
    auto* button = new QToolButton(this);
    button->setText(text);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setObjectName(name);
    if (!key.isEmpty()) button->setShortcut(key);
    connect(button, &QToolButton::clicked, this, [fn] { fn(); });
    m_pBar->addWidget(button);
    return button;
}

QToolButton* CTimelinePane::Button(const QString& name) const { return findChild<QToolButton*>(name); }

void CTimelinePane::ModelChanged() { m_pView->ModelChanged(); }

void CTimelinePane::SetDroppedNote(const std::string& note) {
    m_strDropped = note;
    Refresh();
}

void CTimelinePane::Refresh() {
    m_pReading->setText(QString::fromStdString(m_pView->CursorReading()));
    m_pStatus->setText(QString::fromStdString(m_strDropped));
    m_pStatus->setVisible(!m_strDropped.empty());
    m_pFollow->setChecked(m_pView->IsFollowing());
}

QString CTimelinePane::ReadingText() const { return m_pReading->text(); }

QString CTimelinePane::StatusText() const { return m_pStatus->text(); }

void CTimelinePane::AskAndExport(const QString& title, const QString& filter, const QString& suffix,
                                 std::string (CTimelinePane::*exporter)(const QString&) const) {
    QString path = QFileDialog::getSaveFileName(this, title, "timeline." + suffix, filter);
    if (path.isEmpty()) return;
    std::string error = (this->*exporter)(path);
    m_strDropped = error.empty() ? "Saved " + path.toStdString() : error;
    Refresh();
}

std::string CTimelinePane::ExportPng(const QString& path) const {
    QImage image(m_pView->size(), QImage::Format_RGB32);
    QPainter painter(&image);
    m_pView->DrawFrame(painter, image.size());
    painter.end();
    if (!image.save(path, "PNG")) return "Could not write the picture " + path.toStdString();
    return {};
}

std::string CTimelinePane::ExportSvg(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return "Could not write " + path.toStdString() + ": " + file.errorString().toStdString();
    QSvgGenerator generator;
    generator.setOutputDevice(&file);
    generator.setSize(m_pView->size());
    generator.setViewBox(QRect(QPoint(0, 0), m_pView->size()));
    generator.setTitle("wrenline line timeline");
    generator.setDescription(QString::fromStdString(m_pView->CursorReading()));
    QPainter painter(&generator);
    m_pView->DrawFrame(painter, m_pView->size());
    painter.end();
    if (!file.commit()) return "Could not write " + path.toStdString() + ": " + file.errorString().toStdString();
    return {};
}

std::string CTimelinePane::ExportVcd(const QString& path) const {
    std::ostringstream text;
    WriteVcd(*m_pModel, m_vcdHeader, text);
    QSaveFile file(path);
    std::string bytes = text.str();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.commit())
        return "Could not write " + path.toStdString() + ": " + file.errorString().toStdString();
    return {};
}

}  // namespace wl::timeline
