// Windows and message maps of the framework.
//
// Principles of operation:
// - A window is created and destroyed by the framework on the user-interface thread,
//   which owns it; it has a handle registered with wl::RegisterWindow, so that
//   PostMessageW and SendMessageW from any thread reach it on that thread.
// - A CWnd is the program's object for a window: it is attached to the window's handle
//   and sees the window's messages first, through its message map, a static table per
//   class chained to its base's. What the map does not handle goes to the default
//   processing of the window's class (a button's press and click, a list's rows).
// - Every operation of a CWnd on its window is carried to the user-interface thread and
//   waits for it there, as a sent message does; on that thread it runs at once. So a
//   control may be read and set from another thread, and no lock of the caller is held
//   by the framework while the call is pending.
// - A CWnd lives as long as its owner keeps it; its window may end earlier (the dialog's
//   controls end with the dialog's window). Once the window is gone, GetSafeHwnd gives
//   null and operations on the CWnd do nothing.
//
// Error contract. A call on a CWnd whose window is gone, or not made yet, changes nothing
// and returns the empty answer of its type: 0 from SendMessage and the control calls
// built on it (GetCount 0, GetCheck BST_UNCHECKED), FALSE from a BOOL call (PostMessage
// then sets ERROR_INVALID_HANDLE), null from GetParent and GetDlgItem, an empty text,
// an all-zero rectangle, LB_ERR from CListBox::GetText. Create returns FALSE with the
// last error set: ERROR_INVALID_PARAMETER for an unknown class or no parent object,
// ERROR_INVALID_HANDLE for a parent without a window. A window that goes while a call
// from another thread is on its way is seen either whole or gone, never half torn down.
#pragma once

#include "platform/core/cstring.h"
#include "platform/ui/uitypes.h"
#include "platform/core/window.h"

#include <atomic>
#include <functional>
#include <type_traits>

class CCmdTarget;
class CWnd;

namespace wl::ui {

class WindowImpl;

// One row of a message map. thunk calls the handler with the message's arguments; id is
// the command identifier for command rows and 0 otherwise.
using MessageThunk = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, UINT id);

struct MessageMapEntry {
    UINT message;  // WM_COMMAND rows match code and the id range
    UINT code;
    UINT idFirst;
    UINT idLast;
    MessageThunk thunk;
};

struct MessageMap {
    const MessageMap* (*pfnGetBaseMap)();
    const MessageMapEntry* entries;  // ends with a row whose thunk is null
};

template <class F>
struct MemberClass;
template <class C, class R, class... A>
struct MemberClass<R (C::*)(A...)> {
    using type = C;
};
template <auto F>
using MemberClassOf = typename MemberClass<decltype(F)>::type;

template <auto F>
LRESULT ThunkVoid(CCmdTarget* p, WPARAM, LPARAM, UINT) {
    (static_cast<MemberClassOf<F>*>(p)->*F)();
    return 0;
}
template <auto F>
LRESULT ThunkId(CCmdTarget* p, WPARAM, LPARAM, UINT id) {
    (static_cast<MemberClassOf<F>*>(p)->*F)(id);
    return 0;
}
template <auto F>
LRESULT ThunkTimer(CCmdTarget* p, WPARAM wParam, LPARAM, UINT) {
    (static_cast<MemberClassOf<F>*>(p)->*F)(static_cast<UINT_PTR>(wParam));
    return 0;
}
template <auto F>
LRESULT ThunkMessage(CCmdTarget* p, WPARAM wParam, LPARAM lParam, UINT) {
    return (static_cast<MemberClassOf<F>*>(p)->*F)(wParam, lParam);
}
template <auto F>
LRESULT ThunkMouse(CCmdTarget* p, WPARAM wParam, LPARAM lParam, UINT) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    (static_cast<MemberClassOf<F>*>(p)->*F)(static_cast<UINT>(wParam), CPoint(pt));
    return 0;
}

}  // namespace wl::ui

// Message maps: DECLARE_MESSAGE_MAP() in the class, BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP()
// around the rows in its source file.
#define DECLARE_MESSAGE_MAP()                                    \
protected:                                                       \
    static const ::wl::ui::MessageMap* GetThisMessageMap();      \
    const ::wl::ui::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                   \
    const ::wl::ui::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::wl::ui::MessageMap* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                             \
        using TheBaseClass = baseClass;                                                          \
        static const ::wl::ui::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                    \
    {0, 0, 0, 0, nullptr}};                                                  \
    static const ::wl::ui::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                             \
    }

#define ON_COMMAND(id, fn) {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), &::wl::ui::ThunkVoid<&ThisClass::fn>},
#define ON_BN_CLICKED(id, fn) \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id), &::wl::ui::ThunkVoid<&ThisClass::fn>},
#define ON_COMMAND_RANGE(first, last, fn) \
    {WM_COMMAND, 0, static_cast<UINT>(first), static_cast<UINT>(last), &::wl::ui::ThunkId<&ThisClass::fn>},
#define ON_CONTROL_REFLECT(code, fn) \
    {WM_REFLECT_BASE + WM_COMMAND, static_cast<UINT>(code), 0, 0, &::wl::ui::ThunkVoid<&ThisClass::fn>},
#define ON_MESSAGE(message, fn) {static_cast<UINT>(message), 0, 0, 0, &::wl::ui::ThunkMessage<&ThisClass::fn>},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, &::wl::ui::ThunkVoid<&ThisClass::OnClose>},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, &::wl::ui::ThunkVoid<&ThisClass::OnDestroy>},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, &::wl::ui::ThunkTimer<&ThisClass::OnTimer>},
#define ON_WM_LBUTTONDOWN() {WM_LBUTTONDOWN, 0, 0, 0, &::wl::ui::ThunkMouse<&ThisClass::OnLButtonDown>},
#define ON_WM_LBUTTONUP() {WM_LBUTTONUP, 0, 0, 0, &::wl::ui::ThunkMouse<&ThisClass::OnLButtonUp>},
#define ON_WM_LBUTTONDBLCLK() {WM_LBUTTONDBLCLK, 0, 0, 0, &::wl::ui::ThunkMouse<&ThisClass::OnLButtonDblClk>},
#define ON_WM_MOUSEMOVE() {WM_MOUSEMOVE, 0, 0, 0, &::wl::ui::ThunkMouse<&ThisClass::OnMouseMove>},

// The root of every message map: the application object and the windows.
class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

protected:
    static const wl::ui::MessageMap* GetThisMessageMap();
    virtual const wl::ui::MessageMap* GetMessageMap() const;
    // Finds the row for message (and, for commands, code and id) in this object's map
    // chain and runs it. Returns false when no row matches.
    bool DispatchToMap(UINT mapMessage, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    HWND GetSafeHwnd() const { return m_hWnd.load(std::memory_order_acquire); }
    operator HWND() const { return GetSafeHwnd(); }  // NOLINT(google-explicit-constructor)

    // Creates a child window of a class of the board's window system ("BUTTON",
    // "STATIC", "LISTBOX", "EDIT") at rect in pParent's client coordinates. User-interface
    // thread only. Returns FALSE when it could not be created.
    BOOL Create(LPCWSTR className, LPCWSTR text, DWORD style, const RECT& rect, CWnd* pParent, UINT nID);
    BOOL DestroyWindow();
    // Attaches this object to an existing window, which then sends its messages here
    // first. Fails when this object already has a window or the window has an object.
    BOOL SubclassWindow(HWND hwnd);
    HWND UnsubclassWindow();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    // The object of child id: its own CWnd when one is attached, else a wrapper that the
    // framework keeps for the window's life.
    CWnd* GetDlgItem(int nID) const;
    HWND GetDlgItemHwnd(int nID) const;

    void SetWindowText(LPCWSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;

    void GetWindowRect(LPRECT rect) const;  // screen coordinates
    void GetClientRect(LPRECT rect) const;  // origin 0,0
    void ScreenToClient(LPRECT rect) const;
    void MoveWindow(int x, int y, int cx, int cy, BOOL bRepaint = TRUE);
    BOOL ShowWindow(int nCmdShow);
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    void SetFocus();
    // Asks for the whole window to be drawn again.
    void Invalidate(BOOL bErase = TRUE);
    void UpdateWindow();
    BOOL DrawMenuBar();

    // What assistive technology reads: the window's name, when its text does not say it
    // (a bit cell, the transmit line), and the window whose text describes it (the
    // counter under an indicator).
    void SetAccessibleName(LPCWSTR name);
    void SetAccessibleDescription(const CWnd& describedBy);

    // Timer nIDEvent of this window: WM_TIMER with nIDEvent every nElapse milliseconds.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* callback);
    BOOL KillTimer(UINT_PTR nIDEvent);

    // The message path: the map first, then the class's default processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Default processing of the message being handled.
    LRESULT Default();
    virtual bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A notification that the parent hands back to this child. Returns true when the
    // child consumed it, so that the parent does not act on it.
    virtual bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    void OnClose() { Default(); }
    void OnDestroy() { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnLButtonDown(UINT, CPoint) { Default(); }
    void OnLButtonUp(UINT, CPoint) { Default(); }
    void OnLButtonDblClk(UINT, CPoint) { Default(); }
    void OnMouseMove(UINT, CPoint) { Default(); }

private:
    friend class wl::ui::WindowImpl;
    // Runs fn with the window on the user-interface thread; false when there is none.
    bool OnWindowThread(const std::function<void(wl::ui::WindowImpl&)>& fn) const;

    std::atomic<HWND> m_hWnd{nullptr};
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const CurrentMessage* m_pCurrent = nullptr;  // user-interface thread only
};

namespace wl::ui {
// Runs call on the user-interface thread and waits for it; at once on that thread.
// Returns false when there is no user-interface thread.
bool CallOnUiThread(const std::function<void()>& call);
bool IsUiThread();
}  // namespace wl::ui
