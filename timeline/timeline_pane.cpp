// The timeline's pane: its bar, its reading and its exports; see timeline_pane.h.

#include "timeline/timeline_pane.h"

#include "timeline/timeline_view.h"

#include "platform/core/whole_file.h"

#include <QBuffer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSvgGenerator>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <string_view>

namespace wl::timeline {

namespace {

// How often a running dump's progress is shown.
constexpr int kDumpPollMs = 50;

// A finished dump's failure, in the same words as WriteExport's; empty when it was written.
std::string DumpError(const QString& path, const wl::CBackgroundOutput& dump) {
    // A cancelled dump is not a failure, so it also gives an empty text; FinishDump words that
    // case itself.
    if (dump.Ok() || dump.Cancelled()) return {};
    return "Could not write " + path.toStdString() + ": " + dump.Reason();
}

}  // namespace

// The view is built first, so the changes its constructor makes come before SetOnChanged is called
// and reach no callback. The labels and the bar's layout are made here too, since Refresh and
// AddButton use them. The bar has no parent yet; addLayout below gives it one.
CTimelinePane::CTimelinePane(const CLineModel* pModel, QWidget* parent)
    : QWidget(parent), m_pModel(pModel), m_pView(new CTimelineView(pModel, this)), m_pReading(new QLabel(this)),
      m_pStatus(new QLabel(this)), m_pExport(new QLabel(this)), m_pBar(new QHBoxLayout) {
    setAccessibleName("Timeline");
    QHBoxLayout* bar = m_pBar;
    bar->setSpacing(2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(m_pView, 1);
    layout->addWidget(m_pReading);
    layout->addWidget(m_pStatus);
    layout->addWidget(m_pExport);

    // The mnemonics (Alt and the underlined letter) keep clear of the capture window's
    // own, whose bar stays above every tab; SVG has none left and is reached with Tab.
    CTimelineView* view = m_pView;
    AddButton("Zoom &in", "Zoom in", QKeySequence(), [view] { view->ZoomIn(); });
    AddButton("Zoom o&ut", "Zoom out", QKeySequence(), [view] { view->ZoomOut(); });
    AddButton("&Whole", "Whole session", QKeySequence(), [view] { view->ShowWhole(); });
    // The lambda goes through this rather than a copy of the pointer, because m_pFollow is
    // assigned only after AddButton returns.
    m_pFollow = AddButton("Foll&ow", "Follow the newest time", QKeySequence(), [this] {
        m_pView->SetFollowing(m_pFollow->isChecked());
    });
    m_pFollow->setCheckable(true);
    AddButton("Marker &A", "Marker A at cursor", QKeySequence(), [view] { view->SetMarkerAtCursor(0); });
    AddButton("Mar&ker B", "Marker B at cursor", QKeySequence(), [view] { view->SetMarkerAtCursor(1); });
    AddButton("Clear &markers", "Clear markers", QKeySequence(), [view] { view->ClearMarkers(); });
    bar->addStretch(1);
    AddButton("PN&G...", "Export the visible range as PNG", QKeySequence(), [this] {
        AskAndExport("Export the visible range as PNG", "PNG pictures (*.png)", "png", EExport::Png);
    });
    AddButton("SVG...", "Export the visible range as SVG", QKeySequence(), [this] {
        AskAndExport("Export the visible range as SVG", "SVG drawings (*.svg)", "svg", EExport::Svg);
    });
    AddButton("VC&D...", "Export every line as a value change dump", QKeySequence(), [this] {
        AskAndExport("Export every line as a value change dump", "Value change dumps (*.vcd)", "vcd", EExport::Vcd);
    });
    m_pStop = AddButton("Stop", "Stop the export", QKeySequence(), [this] { StopExport(); });
    m_pStop->hide();
    // The timer is only prepared here. Export starts it with a dump and FinishDump stops it.
    m_pDumpTimer = new QTimer(this);
    m_pDumpTimer->setInterval(kDumpPollMs);
    connect(m_pDumpTimer, &QTimer::timeout, this, [this] { PollDump(); });

    m_pReading->setAccessibleName("Cursor reading");
    m_pReading->setWordWrap(true);
    m_pReading->setTextFormat(Qt::PlainText);
    m_pReading->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pReading->setFocusPolicy(Qt::TabFocus);
    m_pStatus->setAccessibleName("Timeline status");
    m_pStatus->setTextFormat(Qt::PlainText);
    m_pExport->setAccessibleName("Export result");
    m_pExport->setTextFormat(Qt::PlainText);
    m_pExport->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pExport->hide();
    // Connected last: Refresh touches the labels and m_pFollow, which must exist by now. The
    // direct call after it fills them for the first time.
    m_pView->SetOnChanged([this] { Refresh(); });
    Refresh();
}

// The accessible name is also the object name, which is how Button finds the control again, so two
// buttons must not share one.
QToolButton* CTimelinePane::AddButton(const QString& text, const QString& name, const QKeySequence& key,
                                      const std::function<void()>& fn) {
    auto* button = new QToolButton(this);
    button->setText(text);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setObjectName(name);
    // An ampersand in the text has already given the button its Alt key. Setting an empty shortcut
    // would take that key away, hence the test.
    if (!key.isEmpty()) button->setShortcut(key);
    // The wrapper drops the checked flag that clicked carries. It holds its own copy of fn, so the
    // caller's may go out of scope.
    connect(button, &QToolButton::clicked, this, [fn] { fn(); });
    m_pBar->addWidget(button);
    return button;
}

// Null when no button has that name.
QToolButton* CTimelinePane::Button(const QString& name) const { return findChild<QToolButton*>(name); }

// The view moves its range and then calls back into Refresh, so the reading and the Follow button
// need no update here.
void CTimelinePane::ModelChanged() { m_pView->ModelChanged(); }

// An empty note hides the status line again.
void CTimelinePane::SetDroppedNote(const std::string& note) {
    m_strDropped = note;
    Refresh();
}

void CTimelinePane::Refresh() {
    // The texts also where the accessibility bridge reads a label: its description.
    const QString reading = QString::fromStdString(m_pView->CursorReading());
    // Refresh runs on every change of the view, a drag's moves included, so an unchanged reading
    // is not set again.
    if (reading != m_pReading->text()) {
        m_pReading->setText(reading);
        m_pReading->setAccessibleDescription(reading);
    }
    m_pStatus->setText(QString::fromStdString(m_strDropped));
    m_pStatus->setAccessibleDescription(m_pStatus->text());
    m_pStatus->setVisible(!m_strDropped.empty());
    // setChecked does not emit clicked, so showing the view's state here cannot call SetFollowing
    // and come back round.
    m_pFollow->setChecked(m_pView->IsFollowing());
}

QString CTimelinePane::ReadingText() const { return m_pReading->text(); }

QString CTimelinePane::StatusText() const { return m_pStatus->text(); }

QString CTimelinePane::ExportText() const { return m_pExport->text(); }

void CTimelinePane::AskAndExport(const QString& title, const QString& filter, const QString& suffix, EExport kind) {
    // The dialog runs its own event loop, so a running dump may finish while it is open. Export
    // therefore looks at m_pDump after the path is chosen, not before.
    QString path = QFileDialog::getSaveFileName(this, title, "timeline." + suffix, filter);
    if (path.isEmpty()) return;
    Export(kind, path);
}

// The two pictures are made and written before this returns. A dump is only started here, and
// PollDump or StopExport brings its result. A picture may be exported while a dump runs; its
// result then stands after the progress until the dump's own result replaces it.
void CTimelinePane::Export(EExport kind, const QString& path) {
    if (kind == EExport::Vcd) {
        // There is one slot for a dump. Replacing m_pDump here would drop the running one, so the
        // second request is refused and the reason shown beside the first one's progress.
        if (m_pDump) {
            m_strExportNote = "An export is still running; stop it first.";
            m_bExportFailed = true;
        } else {
            m_pDump = StartDump(path);
            m_strDumpPath = path;
            m_strExportNote.clear();
            m_pDumpTimer->start();
        }
        ShowExport();
        return;
    }
    const std::string error = kind == EExport::Png ? ExportPng(path) : ExportSvg(path);
    m_strExportNote = error.empty() ? "Saved " + path : QString::fromStdString(error);
    m_bExportFailed = !error.empty();
    ShowExport();
}

// Ends the dump at once instead of at the next tick. Wait comes before FinishDump because
// Cancelled and Ok are read there and must be final; the calling thread blocks until the worker is
// done.
void CTimelinePane::StopExport() {
    if (!m_pDump) return;
    m_pDump->Cancel();
    m_pDump->Wait();
    FinishDump();
}

void CTimelinePane::PollDump() {
    if (m_pDump && m_pDump->Finished()) FinishDump();
    else ShowExport();
}

// A dump written whole before a stop was heard stays written.
void CTimelinePane::FinishDump() {
    // Both callers have checked that m_pDump is set; it is dereferenced from here on.
    m_pDumpTimer->stop();
    const std::string error = DumpError(m_strDumpPath, *m_pDump);
    if (m_pDump->Cancelled()) {
        m_strExportNote = "Export to " + m_strDumpPath + " stopped; any file of that name is as it was.";
        m_bExportFailed = false;
    } else {
        m_strExportNote = error.empty() ? "Saved " + m_strDumpPath : QString::fromStdString(error);
        m_bExportFailed = !error.empty();
    }
    // Released only after its result has been read, and before ShowExport, which takes a set
    // m_pDump to mean that a dump still runs and would go on showing the progress and the Stop
    // button.
    m_pDump.reset();
    ShowExport();
}

// The export line: a running dump's progress, and the last result or refusal.
void CTimelinePane::ShowExport() {
    QString text = m_strExportNote;
    if (m_pDump) {
        // The cast cuts the fraction off: a progress of 0.379 shows as 37, and 100 appears only
        // once the progress reaches 1.
        const QString progress = QString("Writing the dump to %1: %2%")
                                     .arg(m_strDumpPath)
                                     .arg(static_cast<int>(m_pDump->Progress() * 100));
        text = text.isEmpty() ? progress : progress + " \u2022 " + text;
    }
    // The poll comes here every 50 ms, mostly with the same percentage, so the label and its
    // description are touched only when the text differs.
    if (text != m_pExport->text()) {
        m_pExport->setText(text);
        // Where the bridge reads it: a screen reader hears the result, not only the label's name.
        m_pExport->setAccessibleDescription(text);
    }
    const QString style = m_bExportFailed ? QStringLiteral("color: #b00000;") : QString();
    // Setting a style sheet makes Qt work out the label's style anew, so an equal one is left
    // alone.
    if (style != m_pExport->styleSheet()) m_pExport->setStyleSheet(style);
    // The constructor hid the line; the first export shows it, and it stays from then on.
    m_pExport->show();
    m_pStop->setVisible(m_pDump != nullptr);
}

namespace {

// The bytes to the file, whole or not at all; the reason names the path and the call.
std::string WriteExport(const QString& path, std::string_view bytes) {
    // WriteWholeFile fills reason when it fails; on success it is not looked at.
    std::string reason;
    if (wl::WriteWholeFile(path.toStdString(), bytes, reason)) return {};
    return "Could not write " + path.toStdString() + ": " + reason;
}

std::string_view BytesOf(const QByteArray& bytes) {
    // A view, not a copy: the QByteArray must outlive it and stay unchanged. The size is passed
    // because a PNG holds zero bytes, at which a plain C string would end.
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

std::string CTimelinePane::ExportPng(const QString& path) const {
    // As large as the view on screen, so the same start and scale cover the same range of time.
    QImage image(m_pView->size(), QImage::Format_RGB32);
    QPainter painter(&image);
    m_pView->DrawFrame(painter, image.size());
    // The drawing has to be finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The picture is encoded in memory first, so a failure here has not touched the file at path.
    if (!image.save(&buffer, "PNG")) return "Could not make the picture for " + path.toStdString();
    return WriteExport(path, BytesOf(bytes));
}

std::string CTimelinePane::ExportSvg(const QString& path) const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(m_pView->size());
    // With the view box equal to the size, one unit of the drawing is one pixel of the view and
    // DrawFrame's coordinates need no scaling.
    generator.setViewBox(QRect(QPoint(0, 0), m_pView->size()));
    generator.setTitle("wrenline line timeline");
    generator.setDescription(QString::fromStdString(m_pView->CursorReading()));
    QPainter painter(&generator);
    m_pView->DrawFrame(painter, m_pView->size());
    // The generator writes the document to its device when the painter ends. Without this call the
    // bytes passed on below would not hold the drawing.
    painter.end();
    return WriteExport(path, BytesOf(bytes));
}

// The dump streams to the file from a copy of the model, so the view's own goes on
// growing meanwhile.
std::unique_ptr<wl::CBackgroundOutput> CTimelinePane::StartDump(const QString& path) const {
    // Copied on the calling thread, before the worker exists, so the worker never reads the live
    // model. The shared pointer lets copies of the lambda share this one model. The header is
    // captured by value, so a later SetVcdHeader does not reach a dump already started.
    auto model = std::make_shared<const CLineModel>(*m_pModel);
    return wl::CBackgroundOutput::ToFile(path.toStdString(), [model, header = m_vcdHeader](wl::COutputSink& sink) {
        wl::CSinkStream out(sink);
        // WriteVcd calls back with the part done; the answer false tells it that a stop was asked
        // for.
        WriteVcd(*model, header, out, [&sink](double done) {
            sink.SetProgress(done);
            return !sink.Stopped();
        });
    });
}

// Waits for a dump of its own and leaves m_pDump and the export line alone, so it does not meet
// the refusal in Export.
std::string CTimelinePane::ExportVcd(const QString& path) const {
    std::unique_ptr<wl::CBackgroundOutput> dump = StartDump(path);
    dump->Wait();
    return DumpError(path, *dump);
}

}  // namespace wl::timeline
