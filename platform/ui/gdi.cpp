/*
 * Fills and frames rectangles through the QPainter held by a CDC, which itself travels as an
 * opaque HDC. Right and bottom edges are exclusive, and a null rectangle, missing painter or
 * invalid brush draws nothing.
 */
#include "platform/ui/gdi.h"

#include <QColor>
#include <QPainter>

namespace {
QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
}  // namespace

// Reverses GetSafeHdc: the handle is the object's own address, so it is good only while that CDC
// lives.
CDC* CDC::FromHandle(HDC hdc) { return reinterpret_cast<CDC*>(hdc); }

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
    if (!rect || !m_pPainter) return;
    m_pPainter->fillRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top),
                         ToQColor(colour));
}

void CDC::FillRect(LPCRECT rect, CBrush* pBrush) {
    if (pBrush && pBrush->IsValid()) FillSolidRect(rect, pBrush->Colour());
}

void CDC::FrameRect(LPCRECT rect, CBrush* pBrush) {
    if (!rect || !pBrush || !pBrush->IsValid() || !m_pPainter) return;
    int w = rect->right - rect->left;
    int h = rect->bottom - rect->top;
    if (w <= 0 || h <= 0) return;
    // Four filled strips rather than a pen, so the frame stays exactly one unit wide
    // along the inside edge at any scale.
    QColor colour = ToQColor(pBrush->Colour());
    m_pPainter->fillRect(QRect(rect->left, rect->top, w, 1), colour);
    // As bottom is exclusive, the last row inside is bottom - 1: a rectangle from 0 to 10 gets its
    // lower strip at 9.
    m_pPainter->fillRect(QRect(rect->left, rect->bottom - 1, w, 1), colour);
    m_pPainter->fillRect(QRect(rect->left, rect->top, 1, h), colour);
    m_pPainter->fillRect(QRect(rect->right - 1, rect->top, 1, h), colour);
}
