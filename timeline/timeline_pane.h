// CTimelinePane: the timeline as the capture window shows it: a bar of controls, the
// view, the cursor's reading as text, and the exports.
//
// The bar: zoom in and out, the whole session, Follow (on while the view keeps to the
// newest time), the two markers at the cursor and their clearing, and the exports: the
// visible range as a picture (PNG or SVG) and the whole model as a value change dump
// (VCD). Every control has a name for assistive technology and a key.
//
// Threads: the user-interface thread only.
#pragma once

#include "timeline/line_model.h"
#include "timeline/vcd_export.h"

#include <QWidget>

#include <functional>
#include <string>

class QHBoxLayout;
class QLabel;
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

    // The exports; each returns an empty text, or what went wrong. Each file is written
    // whole or not at all (platform/core/whole_file.h), as the capture's saves are.
    std::string ExportPng(const QString& path) const;
    std::string ExportSvg(const QString& path) const;
    std::string ExportVcd(const QString& path) const;
    // An export as the bar's buttons run it: its result is shown on a line of its own
    // (and on the accessibility bus) until the next export, whatever else the pane says.
    enum class EExport { Png, Svg, Vcd };
    void Export(EExport kind, const QString& path);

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

    const CLineModel* m_pModel;
    CTimelineView* m_pView;
    QLabel* m_pReading;
    QLabel* m_pStatus;
    QLabel* m_pExport;
    QHBoxLayout* m_pBar;
    QToolButton* m_pFollow = nullptr;
    std::string m_strDropped;
    SVcdHeader m_vcdHeader{"", "wrenline"};
};

}  // namespace wl::timeline
