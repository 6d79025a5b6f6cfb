// CTimelinePane: the timeline as the capture window shows it: a bar of controls, the
// view, the cursor's reading as text, and the exports.
//
// The bar: zoom in and out, the whole session, Follow (on while the view keeps to the
// newest time), the two markers at the cursor and their clearing, and the exports: the
// visible range as a picture (PNG or SVG) and the whole model as a value change dump
// (VCD). Every control has a name for assistive technology and a key. A dump, which grows
// with the session, is written on a worker over a copy of the model
// (platform/core/background_output.h), so the window answers however long the session
// was: its progress is on the export line, and a Stop button, shown while it runs, stops
// it and leaves any file of that name as it was.
//
// Threads: the user-interface thread, and a dump's worker over its own copy of the model.
#pragma once

#include "timeline/line_model.h"
#include "timeline/vcd_export.h"

#include "platform/core/background_output.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QHBoxLayout;
class QLabel;
class QTimer;
class QToolButton;

namespace wl::timeline {

class CTimelineView;

class CTimelinePane : public QWidget {
    Q_OBJECT

public:
    explicit CTimelinePane(const CLineModel* pModel, QWidget* parent = nullptr);

    CTimelineView* View() const { return m_pView; }
    // After the model changed.
    void ModelChanged();
    // What the bound of the journal cost: shown beside the reading.
    void SetDroppedNote(const std::string& note);
    // The header a dump carries (the journal's start).
    void SetVcdHeader(const SVcdHeader& header) { m_vcdHeader = header; }

    // The exports, each waiting until its file is written; each returns an empty text, or
    // what went wrong. Each file is written whole or not at all
    // (platform/core/whole_file.h), as the capture's saves are.
    std::string ExportPng(const QString& path) const;
    std::string ExportSvg(const QString& path) const;
    std::string ExportVcd(const QString& path) const;
    // An export as the bar's buttons run it: its result is shown on a line of its own
    // (and on the accessibility bus) until the next export, whatever else the pane says.
    // A dump runs on its worker: true while it does; StopExport stops it.
    enum class EExport { Png, Svg, Vcd };
    void Export(EExport kind, const QString& path);
    bool IsExporting() const { return m_pDump != nullptr; }
    void StopExport();

    QString ReadingText() const;
    QString StatusText() const;
    QString ExportText() const;
    // The bar's buttons by their accessible names, for tests and for the window.
    QToolButton* Button(const QString& name) const;

private:
    QToolButton* AddButton(const QString& text, const QString& name, const QKeySequence& key,
                           const std::function<void()>& fn);
    void Refresh();
    void AskAndExport(const QString& title, const QString& filter, const QString& suffix, EExport kind);
    std::unique_ptr<wl::CBackgroundOutput> StartDump(const QString& path) const;
    void PollDump();
    void FinishDump();
    void ShowExport();

    const CLineModel* m_pModel;
    CTimelineView* m_pView;
    QLabel* m_pReading;
    QLabel* m_pStatus;
    QLabel* m_pExport;
    QHBoxLayout* m_pBar;
    QToolButton* m_pFollow = nullptr;
    std::string m_strDropped;
    SVcdHeader m_vcdHeader{"", "wrenline"};
    // The last export's result (or why one was refused), and the dump that runs.
    QString m_strExportNote;
    bool m_bExportFailed = false;
    std::unique_ptr<wl::CBackgroundOutput> m_pDump;
    QString m_strDumpPath;
    QTimer* m_pDumpTimer = nullptr;
    QToolButton* m_pStop = nullptr;
};

}  // namespace wl::timeline
