// Device context and brush for owner drawing.
//
// Principles of operation: the framework makes a device context for each draw request
// of an owner-drawn control, over a painter of the window system, on the user-interface
// thread, and hands its handle in the DRAWITEMSTRUCT. It lives for that one request and
// belongs to the requester: the drawing code neither deletes nor releases it. A brush is
// a plain value (a solid colour) that its owner creates and deletes.
#pragma once

#include "platform/ui/uitypes.h"

class QPainter;

class CBrush {
public:
    CBrush() = default;
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    BOOL CreateSolidBrush(COLORREF colour) {
        m_colour = colour;
        m_bValid = true;
        return TRUE;
    }
    BOOL DeleteObject() {
        bool had = m_bValid;
        m_bValid = false;
        return had ? TRUE : FALSE;
    }
    bool IsValid() const { return m_bValid; }
    COLORREF Colour() const { return m_colour; }

private:
    COLORREF m_colour = 0;
    bool m_bValid = false;
};

class CDC {
public:
    // The device context behind a draw request's handle.
    static CDC* FromHandle(HDC hdc);

    void FillSolidRect(LPCRECT rect, COLORREF colour);
    void FillRect(LPCRECT rect, CBrush* pBrush);
    // A frame one pixel wide along the inside edge of rect.
    void FrameRect(LPCRECT rect, CBrush* pBrush);

    HDC GetSafeHdc() { return reinterpret_cast<HDC>(this); }

    explicit CDC(QPainter* painter) : m_pPainter(painter) {}

private:
    QPainter* m_pPainter;
};
