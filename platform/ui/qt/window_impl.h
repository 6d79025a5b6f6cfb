// Private to the framework's .cpp files: the window object behind a handle, its widget,
// and the user-interface thread's state. Includes Qt; never included by the system.
//
// A WindowImpl is the window: it is registered under its handle, receives every message
// sent or posted to it (on the user-interface thread), hands it to the attached CWnd's
// message path or to the default processing of its class (window_class.h: one class
// per kind of window), and owns its widget. It is
// made and destroyed on the user-interface thread only; widgets reach it through their
// ImplLink, which the destruction clears first, so a late Qt event finds no window.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/wnd.h"
#include "platform/core/window.h"

#include <QFont>
#include <QRect>
#include <QSize>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QApplication;
class QTimer;

namespace wl::ui {

// The list box's add and insert with a counted text (lParam points to a wstring_view), so
// that a row keeps a zero character and what follows it; the board's messages take a
// terminated text. Private to the framework.
inline constexpr UINT kLbAddCounted = WM_USER + 0x3F0;
// Lengthens a row by a counted text (wParam: the row, lParam: a std::wstring_view*).
inline constexpr UINT kLbAppendCounted = WM_USER + 0x3F3;
inline constexpr UINT kLbInsertCounted = WM_USER + 0x3F1;

class WindowClass;
class WindowImpl;

// The link from a widget back to its window; cleared when the window is destroyed.
struct ImplLink {
    WindowImpl* impl = nullptr;
};

struct ToolButtonRecord {
    TBBUTTON button;
    std::wstring label;
};

class WindowImpl final : public IMessageTarget {
public:
    WindowImpl(const WindowClass& cls, UINT id, DWORD style, WindowImpl* parent);
    ~WindowImpl();

    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The class's default processing, then what every window shares.
    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Sends message to this window's own message path (user-interface thread).
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Sends a notification (WM_COMMAND with code) to the parent window.
    void NotifyParent(UINT code);

    void SetText(const std::wstring& text);
    std::wstring Text() const;
    void Invalidate();
    CWnd* Wrapper();
    // Makes w the object that sees this window's messages first.
    void Attach(CWnd* w);
    // The objects lose their handle: the window is going.
    void DetachObjects();

    HWND hwnd = nullptr;
    const WindowClass* cls;  // never null
    UINT id;
    DWORD style;
    WindowImpl* parent;
    std::vector<WindowImpl*> children;
    QPointer<QWidget> widget;
    ImplLink* link = nullptr;
    CWnd* wnd = nullptr;                // attached object, sees messages first
    std::unique_ptr<CWnd> tempWrapper;  // GetDlgItem's object when none is attached
    std::map<UINT_PTR, QTimer*> timers;
    std::wstring text;
    // What assistive technology reads beyond the class's account: a name the program
    // gave, and the window whose text describes this one (an indicator's counter).
    std::wstring accessibleName;
    HWND describedBy = nullptr;
    // Messages served ahead of the queued work (ServeAheadOfQueuedWork).
    std::vector<UINT> aheadOfQueue;

    // Buttons.
    bool checked = false;
    bool pushed = false;    // BM_SETSTATE
    bool tracking = false;  // pen went down on it and has not lifted
    bool inside = false;    // while tracking: the pen is over it

    // Children: the rectangle the program gave, in the dialog's 1:1 pixels; where the
    // widget is follows from it, the dialog's growth and its zoom (LayoutChild).
    QRect base;

    // Dialogs.
    CDialog* dialog = nullptr;
    int band = 0;  // command bar band height in pixels
    QFont font;    // the dialog font at 1:1
    QSize baseSize;  // the client area at 1:1 and before any growth
    double zoom = 1.0;
    bool resizable = false;
    std::vector<DIALOG_ANCHOR> anchors;
    QRect okBase;  // the caption's OK button at 1:1

    // Command bars.
    std::vector<ToolButtonRecord> buttons;

    // Test counters.
    int invalidations = 0;
    int paints = 0;
};

struct UiState {
    std::atomic<DWORD> uiThreadId{0};
    QApplication* app = nullptr;
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    int wakeFd = -1;
    std::unordered_map<HWND, WindowImpl*> windows;  // user-interface thread only
    std::function<void(CDialog*)> modalObserver;     // tests
    // Start-up's requests, applied once the window system's application exists.
    std::wstring desktopName;
    std::vector<std::string> iconFiles;
    bool closeOnSignals = false;
    bool zoomToDesktop = false;
    int signalFd = -1;
    std::function<void(const std::wstring&)> listSpillReport;
};

UiState& Ui();
WindowImpl* FindImpl(HWND hwnd);  // user-interface thread only
// Any thread: the user-interface thread's event loop looks at its inbox and at the
// ordered work queue (ordered_work.h) at its next turn.
void WakeUiThread();

// Gives impl its handle and a place among its parent's children.
void RegisterImpl(WindowImpl* impl);
// Creates a child window of a board window class; null when the class is unknown.
WindowImpl* CreateChildWindow(LPCWSTR className, LPCWSTR text, DWORD style, const RECT& rect, WindowImpl* parent,
                              UINT id);
// Creates the dialog window with its controls from the template, attached to dialog.
WindowImpl* CreateDialogWindow(CDialog* dialog);
void DestroyWindowTree(WindowImpl* impl);
// Makes the dialog's window delta pixels (at 1:1) taller, or shorter for a negative
// delta, for a strip added under its controls.
void GrowDialog(WindowImpl& dialog, int delta);
// Places child's widget from its base rectangle, its dialog's growth and zoom.
void LayoutChild(WindowImpl& child);
// Places every child of the dialog.
void LayoutDialog(WindowImpl& dialog);
// A rectangle of the dialog's 1:1 pixels in the window's pixels at its zoom.
QRect Zoomed(const WindowImpl& dialog, const QRect& logical);
void FocusFirstTabStop(WindowImpl* dialog);

// The items of a popup menu, in order.
std::vector<std::pair<UINT, std::wstring>> MenuItemsOf(HMENU menu);
// The item a menu shows checked (CheckMenuRadioItem); 0 for none.
UINT CheckedItemOf(HMENU menu);

// Whether a control's label fits its width in the face it is drawn with.
bool LabelFits(const WindowImpl& w);

QString ToQString(const std::wstring& text);
std::wstring FromQString(const QString& text);
std::wstring WideOf(LPCWSTR text);  // empty for null
// Control characters shown as their visible pictures, so they never break a row.
QString DisplayText(const std::wstring& text);
QFont DialogFont(const DLGTEMPLATE_TABLE& tmpl);
SIZE BaseUnitsOf(const QFont& font);
int MulDiv(int number, int numerator, int denominator);

}  // namespace wl::ui
