// Test support for the window framework: drive windows as an operator would, look at
// what they show, and run the event loop with a bound. Tests only; the program never
// links it.
//
// Everything here runs on the user-interface thread (the test's main thread after
// StartOffscreen). Pen helpers deliver real window-system events to the control's
// widget, so a disabled control ignores them as it would a pen.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/uitypes.h"

#include <functional>
#include <string>
#include <vector>

namespace wl::ui::testing {

// Makes the calling thread the user-interface thread, on the offscreen platform.
void StartOffscreen();
// The same with one screen of widthxheight pixels at 96 dots per inch instead of the
// platform's 800 x 600, for pictures of windows as a desktop's screen shows them: under
// QT_SCALE_FACTOR=2 the small screen leaves 400 x 300 for a window, and a window's zoom
// never takes it past its screen.
void StartOffscreenScreen(int width, int height);

// Runs the event loop until done() holds or boundMs pass; returns done().
bool RunEventsUntil(const std::function<bool()>& done, int boundMs);
// Runs what the event loop has ready now.
void RunPendingEvents();

// A tap: the pen goes down and lifts at point, a press too short to be a hold.
void Tap(HWND control, POINT point);
// A tap-and-hold: the pen goes down at point and stays until the recogniser decides.
void TapAndHold(HWND control, POINT point);
// The platform's press-and-hold interval, which Tap and TapAndHold also set.
void SetPressAndHoldInterval(int ms);
// A click at the control's centre (press and release).
void Click(HWND control);
void DoubleTap(HWND control, POINT point);
void MovePen(HWND control, POINT point, bool down);

// Types text into the control with the keyboard, one key a character.
void TypeText(HWND control, const std::wstring& text);

// A command bar button's popup menu as it is shown: both rectangles in screen
// coordinates, and the items' texts in order.
struct ShownMenu {
    RECT button;
    RECT popup;
    std::vector<std::wstring> items;
    RECT screen;  // the part of the screen a popup may take
};
// Taps button index of the command bar. While its popup menu is open, choose gets what it
// shows and returns the index of the item to pick, or -1 to dismiss the menu. Returns
// whether a menu opened.
bool TapBarButton(HWND bar, int index, const std::function<int(const ShownMenu&)>& choose);
// Opens the context menu of control as the menu key does. While it is open, choose gets
// its items' texts and returns the index of the item to pick, or -1 to dismiss it.
// Returns whether a menu opened.
bool OpenContextMenu(HWND control, const std::function<int(const std::vector<std::wstring>&)>& choose);
// The same from a key combination ("Shift+F10") pressed with control focused, as the
// keyboard delivers it (the window's shortcuts see it first).
bool OpenContextMenuWithKeys(HWND control, const std::wstring& keys,
                             const std::function<int(const std::vector<std::wstring>&)>& choose);
// The buttons of a status line, by their text, and a click on one; false when there is none.
std::vector<std::wstring> StatusLineButtons(HWND status);
bool ClickStatusLineButton(HWND status, const std::wstring& text);
// Clicks the status line's button text, which opens a menu: choose gets its items' texts
// and returns the index to pick or -1. Returns whether a menu opened.
bool OpenStatusLineMenu(HWND status, const std::wstring& text,
                        const std::function<int(const std::vector<std::wstring>&)>& choose);
// Presses a key combination ("Ctrl+Shift+C") in the window of hwnd, as the keyboard
// would: its shortcuts see it first.
void PressKeys(HWND hwnd, const std::wstring& keys);
// Presses a key combination ("Tab", "Right", "Shift+Space") as the keyboard would, to
// whatever has the focus in the window of hwnd (the window itself when nothing has).
void PressKeysToFocus(HWND hwnd, const std::wstring& keys);
// The window that has the keyboard focus, or null.
HWND FocusedWindow();

// Whether button index of the command bar takes taps.
bool IsBarButtonEnabled(HWND bar, int index);

// Calls changed on the user-interface thread after every change of the list box's rows;
// an empty function stops that.
void WatchList(HWND list, std::function<void()> changed);
// Calls painted on the user-interface thread after each paint of the list box, with the
// first row shown and the number of rows that fit; an empty function stops that.
void WatchListPaints(HWND list, std::function<void(int first, int shown)> painted);
// Scrolls the list box so that row is the first row shown.
void ScrollListTo(HWND list, int row);

// The window system's close box and the caption's OK button of a dialog.
void ClickCloseBox(HWND dialog);
void ClickCaptionOk(HWND dialog);

// Calls observer with each modal dialog once it is shown and its loop runs; an empty
// function stops that.
void OnModalDialogShown(std::function<void(CDialog*)> observer);

// Whether the window has timer id running.
bool HasTimer(HWND hwnd, UINT_PTR id);

// How often the window was asked for a redraw (Invalidate) and how often it drew.
int InvalidateCount(HWND hwnd);
int PaintCount(HWND hwnd);
// Draws every pending paint now.
void FlushPaints(HWND hwnd);

// Resizes a window as the user would by its frame, and lets it lay itself out.
void ResizeWindow(HWND hwnd, int width, int height);
// The window's place on the screen with its frame, and the part of its screen a window
// may take (less panels and docks), both in screen coordinates.
RECT WindowFrame(HWND hwnd);
RECT ScreenRoom(HWND hwnd);

// The control's rectangle in its parent's client coordinates.
RECT ChildRect(HWND control);
// The kind of window: "dialog", "pushbutton", "checkbox", "pushlike", "ownerdraw",
// "static", "listbox", "edit", "commandbar"; empty for no window.
std::string KindOf(HWND hwnd);
bool HasFocus(HWND hwnd);
// The text as shown on screen (control characters as pictures).
std::wstring ShownText(HWND hwnd);
// The face a button's or lamp's label is drawn in: its family, and "condensed" after it
// where the face is narrowed; empty for another kind of window.
std::wstring LabelFace(HWND control);
// The tool tip of a window, empty when it has none.
std::wstring ToolTipOf(HWND hwnd);
// Whether the text of control fits its width in the font it is drawn with.
bool TextFits(HWND control);

// The colour of one pixel of the window as drawn now (client coordinates).
COLORREF PixelAt(HWND hwnd, int x, int y);

// The pixels of one row of a list box as drawn now, from its left edge, row by row.
std::vector<COLORREF> ListRowPixels(HWND list, int row);

// What assistive technology reads of a window, through Qt's accessibility API as a
// screen reader's bridge asks it: its role ("check box", "push button", "label", "list",
// "list item", "tool bar", "status bar", "menu item", "text", "dialog"), name,
// description, state and actions.
struct AccessibleView {
    bool found = false;
    std::string role;
    std::wstring name;
    std::wstring description;
    bool checkable = false;
    bool checked = false;
    bool disabled = false;
    bool readOnly = false;
    bool focusable = false;
    std::vector<std::string> actions;
    int children = 0;
    std::vector<std::wstring> labelledBy;  // the names of the windows that label it
    std::vector<std::wstring> labelFor;    // the names of the windows it labels
};
AccessibleView Accessible(HWND hwnd);
// Child index of the window's interface (a list's row, a bar's button).
AccessibleView AccessibleChild(HWND hwnd, int index);
// Runs an action of the window's interface, or of its child index (-1: the window's own);
// false when it offers no such action.
bool DoAccessibleAction(HWND hwnd, const std::string& action, int child = -1);
// While the command bar button's menu is open: what its items read as.
std::vector<AccessibleView> AccessibleMenuOf(HWND bar, int index);

// Saves a picture of the window as a PNG file.
bool SaveScreenshot(HWND hwnd, const std::string& path);

}  // namespace wl::ui::testing
