// Private to the framework: the kinds of window, one class each.
//
// Principles of operation: every window belongs to one WindowClass, chosen when it is
// created from the board's class name and style (window_classes.cpp holds that table).
// A class makes the window's widget, draws it (through the widget it made), and does the
// default processing of the messages that are its own: a button's pen tracking and
// check state, a list's rows, a command bar's buttons. What a class leaves unhandled goes
// to the processing every window shares (text, close). Classes hold no state of their
// own: each is one constant object, and the state of a window lives in its WindowImpl.
// Everything here runs on the user-interface thread.
#pragma once

#include "platform/ui/uitypes.h"

#include <QFont>
#include <QString>
#include <Qt>

#include <string>

class QWidget;

namespace wl::ui {

class WindowImpl;

class WindowClass {
public:
    WindowClass() = default;
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;
    virtual ~WindowClass() = default;

    // The kind's name, as tests and the accessibility tree know it ("checkbox").
    virtual const char* Name() const = 0;
    // Makes the widget of w inside host, set up from w's style and text.
    virtual QWidget* CreateWidget(WindowImpl& w, QWidget* host) const = 0;
    // The class's own default processing. Sets *handled to false for a message that the
    // processing every window shares should see.
    virtual LRESULT DefaultProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) const;
    // Shows w.text once WM_SETTEXT has changed it.
    virtual void ShowText(WindowImpl& w) const;
    // The window's text as WM_GETTEXT reads it.
    virtual std::wstring Text(const WindowImpl& w) const;
    // Whether the label fits the widget in the face it is drawn with.
    virtual bool LabelFits(const WindowImpl& w) const;
    // The focus a window of this class takes when its style has no WS_TABSTOP.
    virtual Qt::FocusPolicy FocusWithoutTabStop() const { return Qt::NoFocus; }
    // Called once a child window of this class is made, registered and placed.
    virtual void Created(WindowImpl&) const {}
};

// The class of a window made from the board's class name and style; null for a name the
// framework does not know.
const WindowClass* ClassOfName(const std::wstring& className, DWORD style);

// The classes, one constant object each (defined in their own files).
const WindowClass& DialogClass();
const WindowClass& PushButtonClass();
const WindowClass& CheckBoxClass();
const WindowClass& LampClass();  // push-like check box: a status lamp
const WindowClass& OwnerDrawClass();
const WindowClass& StaticTextClass();
const WindowClass& ListBoxClass();
const WindowClass& EditBoxClass();
const WindowClass& CommandBarClass();
const WindowClass& StatusLineClass();

// The height of a status line of lines lines of text in font, with the row of the
// dialog's actions under them when bar.
int StatusLineHeight(const QFont& font, int lines, bool bar);

// The font that shows text within width: base when it fits, else narrower and smaller
// faces, so that a short control keeps its whole label readable instead of clipping it.
QFont FittingFont(const QFont& base, const QString& text, int width);

// A scroll bar shown as needed when the style has it (WS_VSCROLL, WS_HSCROLL), else none.
inline Qt::ScrollBarPolicy BarPolicy(DWORD style, DWORD bar) {
    return (style & bar) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
}

}  // namespace wl::ui
