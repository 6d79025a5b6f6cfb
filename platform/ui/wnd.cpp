/*
 * Carries a CWnd's operations to its window and routes the window's messages back through the
 * object's message map. Most operations go through OnWindowThread, which looks the handle up on
 * the user-interface thread and skips the work when the window is gone, so each starts from an
 * empty result that the callback fills in. Incoming messages run from WindowProc through OnWndMsg
 * to DispatchToMap, and what no row handles falls to DefWindowProc. Create or SubclassWindow must
 * attach a window first; m_hWnd is read from any thread, while m_pCurrent belongs to the message
 * path.
 */
#include "platform/ui/wnd.h"

#include "platform/core/kernel.h"
#include "platform/ui/qt/frame_pacer.h"
#include "platform/ui/qt/window_impl.h"

#include <QTimer>
#include <QWidget>

#include <vector>

using wl::ui::WindowImpl;

// ---------------------------------------------------------------------------------------
// Message maps.

const wl::ui::MessageMap* CCmdTarget::GetThisMessageMap() {
    // The row with a null thunk ends the row search and the null base ends the walk up the chain,
    // so DispatchToMap stops here without a match.
    static const wl::ui::MessageMapEntry entries[] = {{0, 0, 0, 0, nullptr}};
    static const wl::ui::MessageMap map = {nullptr, entries};
    return &map;
}

const wl::ui::MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

bool CCmdTarget::DispatchToMap(UINT mapMessage, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    bool command = mapMessage == WM_COMMAND || mapMessage == WM_REFLECT_BASE + WM_COMMAND;
    // The virtual GetMessageMap starts the walk at the most derived class, and the first matching
    // row wins, so a derived row hides a base row for the same message.
    for (const wl::ui::MessageMap* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const wl::ui::MessageMapEntry* e = map->entries; e->thunk != nullptr; ++e) {
            if (e->message != mapMessage) continue;
            if (command) {
                if (e->code != code) continue;
                // Only plain commands compare the identifier: a row for 100 to 105 takes id 103
                // and skips 106. Reflected rows carry the range 0 to 0 and match on the code
                // alone.
                if (mapMessage == WM_COMMAND && (id < e->idFirst || id > e->idLast)) continue;
            }
            *result = e->thunk(this, wParam, lParam, id);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The window object of the program.

CWnd::~CWnd() {
    if (GetSafeHwnd() == nullptr) return;
    // The window goes with its object; it is detached first, so that its last messages
    // go to the default processing rather than to an object half torn down.
    OnWindowThread([&](WindowImpl& w) {
        if (w.wnd == this) w.DetachObjects();
        wl::ui::DestroyWindowTree(&w);
    });
    m_hWnd.store(nullptr, std::memory_order_release);
}

// The callers' lambdas write to locals by reference, which is sound only because CallOnUiThread
// returns after the call has run. The result stays false when the object has no window, the window
// has gone, or there is no user-interface thread.
bool CWnd::OnWindowThread(const std::function<void(WindowImpl&)>& fn) const {
    HWND hwnd = GetSafeHwnd();
    if (hwnd == nullptr) return false;
    bool ran = false;
    wl::ui::CallOnUiThread([&] {
        // Looked up again there: the window may have gone while the call was on its way.
        if (WindowImpl* impl = wl::ui::FindImpl(hwnd)) {
            fn(*impl);
            ran = true;
        }
    });
    return ran;
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR text, DWORD style, const RECT& rect, CWnd* pParent, UINT nID) {
    if (GetSafeHwnd() != nullptr || pParent == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HWND parent = pParent->GetSafeHwnd();
    bool created = false;
    // Stands when the parent has no window, and also when the call below never runs.
    DWORD error = ERROR_INVALID_HANDLE;
    wl::ui::CallOnUiThread([&] {
        WindowImpl* parentImpl = wl::ui::FindImpl(parent);
        if (!parentImpl) return;
        WindowImpl* impl = wl::ui::CreateChildWindow(className, text, style, rect, parentImpl, nID);
        if (!impl) {
            // The last error belongs to the thread that set it, so it is carried back in a local
            // and set again on the caller's thread.
            error = GetLastError();
            return;
        }
        impl->Attach(this);
        created = true;
    });
    if (!created) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    HWND hwnd = GetSafeHwnd();
    if (hwnd == nullptr) return FALSE;
    bool done = false;
    wl::ui::CallOnUiThread([&] {
        if (WindowImpl* impl = wl::ui::FindImpl(hwnd)) {
            wl::ui::DestroyWindowTree(impl);
            done = true;
        }
    });
    // Cleared whether or not the window was still found, so that Create or SubclassWindow can use
    // this object again.
    m_hWnd.store(nullptr, std::memory_order_release);
    return done ? TRUE : FALSE;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (GetSafeHwnd() != nullptr || hwnd == nullptr) return FALSE;
    bool done = false;
    wl::ui::CallOnUiThread([&] {
        WindowImpl* impl = wl::ui::FindImpl(hwnd);
        // Whether the window already has an object is checked here, on the thread that owns the
        // window, in the same visit as the attach, so no other attach can come between.
        if (!impl || impl->wnd != nullptr) return;
        impl->Attach(this);
        done = true;
    });
    return done ? TRUE : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    HWND hwnd = GetSafeHwnd();
    OnWindowThread([&](WindowImpl& w) {
        // Only this object's own attachment is undone. The window itself lives on, and its former
        // handle goes back to the caller.
        if (w.wnd == this) w.wnd = nullptr;
    });
    m_hWnd.store(nullptr, std::memory_order_release);
    return hwnd;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    HWND hwnd = GetSafeHwnd();
    if (hwnd == nullptr) return 0;
    return ::SendMessageW(hwnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessageW(GetSafeHwnd(), message, wParam, lParam);
}

int CWnd::GetDlgCtrlID() const {
    int id = 0;
    OnWindowThread([&](WindowImpl& w) { id = static_cast<int>(w.id); });
    return id;
}

CWnd* CWnd::GetParent() const {
    CWnd* parent = nullptr;
    OnWindowThread([&](WindowImpl& w) {
        // A window without a parent leaves the answer null. A wrapper kept by the framework ends
        // with its window, so callers should not store the pointer.
        if (w.parent) parent = w.parent->Wrapper();
    });
    return parent;
}

CWnd* CWnd::GetDlgItem(int nID) const {
    CWnd* item = nullptr;
    OnWindowThread([&](WindowImpl& w) {
        for (WindowImpl* child : w.children) {
            // Searches direct children only, and the first with the identifier wins. The cast lets
            // -1 find a child whose id is 0xFFFFFFFF, which GetDlgCtrlID gives back as -1.
            if (child->id == static_cast<UINT>(nID)) {
                item = child->Wrapper();
                return;
            }
        }
    });
    return item;
}

HWND CWnd::GetDlgItemHwnd(int nID) const {
    CWnd* item = GetDlgItem(nID);
    return item ? item->GetSafeHwnd() : nullptr;
}

void CWnd::SetWindowText(LPCWSTR text) { SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")); }

int CWnd::GetWindowTextLength() const { return static_cast<int>(SendMessage(WM_GETTEXTLENGTH)); }

void CWnd::GetWindowText(CString& text) const {
    // Length and text in one visit, so that a change between the two cannot cut it.
    std::wstring value;
    OnWindowThread([&](WindowImpl& w) {
        LRESULT length = w.Send(WM_GETTEXTLENGTH);
        // One element more than the length leaves room for the terminating null, which the
        // returned count leaves out: for "Stop" the length is 4, the buffer 5 and the final size 4
        // again.
        std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
        LRESULT got = w.Send(WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
        buffer.resize(static_cast<std::size_t>(got));
        value = std::move(buffer);
    });
    text = CString(std::move(value));
}

void CWnd::GetWindowRect(LPRECT rect) const {
    if (!rect) return;
    *rect = RECT{0, 0, 0, 0};
    OnWindowThread([&](WindowImpl& w) {
        if (!w.widget) return;
        // Right and bottom lie one past the last pixel: an 80 by 20 widget at (100, 50) gives
        // {100, 50, 180, 70}.
        QPoint origin = w.widget->mapToGlobal(QPoint(0, 0));
        *rect = RECT{origin.x(), origin.y(), origin.x() + w.widget->width(), origin.y() + w.widget->height()};
    });
}

void CWnd::GetClientRect(LPRECT rect) const {
    if (!rect) return;
    *rect = RECT{0, 0, 0, 0};
    OnWindowThread([&](WindowImpl& w) {
        if (w.widget) *rect = RECT{0, 0, w.widget->width(), w.widget->height()};
    });
}

// Shifts both corners by the widget's screen origin, so the size is kept: with the origin at (100,
// 50), {120, 60, 180, 90} becomes {20, 10, 80, 40}. Without a window the rectangle keeps its
// screen coordinates, unlike the getters above, which zero theirs.
void CWnd::ScreenToClient(LPRECT rect) const {
    if (!rect) return;
    OnWindowThread([&](WindowImpl& w) {
        if (!w.widget) return;
        QPoint origin = w.widget->mapToGlobal(QPoint(0, 0));
        rect->left -= origin.x();
        rect->right -= origin.x();
        rect->top -= origin.y();
        rect->bottom -= origin.y();
    });
}

void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL bRepaint) {
    OnWindowThread([&](WindowImpl& w) {
        if (!w.widget) return;
        if (w.parent) {
            // A child's rectangle is handed to LayoutChild through base rather than set on the
            // widget here; a window without a parent is moved and sized directly.
            w.base = QRect(x, y, cx, cy);
            wl::ui::LayoutChild(w);
        } else {
            w.widget->move(x, y);
            w.widget->setFixedSize(cx, cy);
        }
        if (bRepaint) w.widget->update();
    });
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    bool was = false;
    OnWindowThread([&](WindowImpl& w) {
        if (!w.widget) return;
        was = w.widget->isVisible();
        // Any non-zero command simply shows the window; the maximize and minimize codes are not
        // told apart.
        w.widget->setVisible(nCmdShow != 0);
    });
    return was ? TRUE : FALSE;
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    bool wasDisabled = false;
    OnWindowThread([&](WindowImpl& w) {
        if (!w.widget) return;
        wasDisabled = !w.widget->isEnabled();
        w.widget->setEnabled(bEnable != FALSE);
        if (bEnable) {
            // The style bit is kept in step with the widget, so that code reading either sees the
            // same state.
            w.style &= ~WS_DISABLED;
        } else {
            w.style |= WS_DISABLED;
        }
    });
    return wasDisabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const {
    bool enabled = false;
    OnWindowThread([&](WindowImpl& w) { enabled = w.widget && w.widget->isEnabled(); });
    return enabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const {
    bool visible = false;
    // isHidden looks at the widget's own state, so a control shown inside a hidden dialog counts
    // as visible here, while isVisible in ShowWindow would say no.
    OnWindowThread([&](WindowImpl& w) { visible = w.widget && !w.widget->isHidden(); });
    return visible ? TRUE : FALSE;
}

void CWnd::SetFocus() {
    OnWindowThread([&](WindowImpl& w) {
        if (w.widget) w.widget->setFocus(Qt::OtherFocusReason);
    });
}

void CWnd::Invalidate(BOOL) {
    OnWindowThread([&](WindowImpl& w) { w.Invalidate(); });
}

void CWnd::UpdateWindow() {
    OnWindowThread([&](WindowImpl& w) {
        // Must stay in scope across repaint, which paints before it returns, unlike the queued
        // update used by MoveWindow.
        wl::ui::ImmediatePaint now;
        if (w.widget) w.widget->repaint();
    });
}

void CWnd::SetAccessibleName(LPCWSTR name) {
    std::wstring value = name ? name : L"";
    OnWindowThread([&](WindowImpl& w) {
        w.accessibleName = value;
        // Qt's own widgets (the edit box) read the widget's name.
        if (w.widget) w.widget->setAccessibleName(QString::fromStdWString(value));
    });
}

void CWnd::SetAccessibleDescription(const CWnd& describedBy) {
    HWND label = describedBy.GetSafeHwnd();
    OnWindowThread([&](WindowImpl& w) { w.describedBy = label; });
}

BOOL CWnd::DrawMenuBar() { return GetSafeHwnd() != nullptr ? TRUE : FALSE; }

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
    UINT_PTR result = 0;
    OnWindowThread([&](WindowImpl& w) {
        if (!w.widget) return;
        // The lookup inserts a null entry for a new identifier. A known identifier finds its timer
        // and restarts it with the new interval, so there is never a second timer for the same
        // one.
        QTimer*& timer = w.timers[nIDEvent];
        if (!timer) {
            // The widget is the timer's parent, so Qt deletes the timer along with the widget.
            timer = new QTimer(w.widget.data());
            HWND hwnd = w.hwnd;
            // The lambda keeps the handle and not the window or this object, so a tick holds no
            // pointer to either and is delivered by handle like any sent message.
            QObject::connect(timer, &QTimer::timeout, timer,
                             [hwnd, nIDEvent] { ::SendMessageW(hwnd, WM_TIMER, nIDEvent, 0); });
        }
        timer->start(static_cast<int>(nElapse));
        result = nIDEvent;
    });
    return result;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    bool killed = false;
    OnWindowThread([&](WindowImpl& w) {
        auto it = w.timers.find(nIDEvent);
        if (it == w.timers.end()) return;
        // Deleting the timer stops it and drops its connection; the entry must go too, or a later
        // SetTimer would start a deleted timer.
        delete it->second;
        w.timers.erase(it);
        killed = true;
    });
    return killed ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------
// The message path.

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    CurrentMessage current{message, wParam, lParam};
    // Handlers may send further messages, so calls nest and the outer record is put back
    // afterwards. If a WM_TIMER handler sets this window's text, WM_SETTEXT is current only for
    // that inner call, and a later Default still passes on WM_TIMER.
    const CurrentMessage* previous = m_pCurrent;
    m_pCurrent = &current;
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    m_pCurrent = previous;
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = GetSafeHwnd();
    LRESULT result = 0;
    wl::ui::CallOnUiThread([&] {
        // Goes straight to the window's default processing and not through the map, so a handler
        // can call it without being entered again.
        if (WindowImpl* impl = wl::ui::FindImpl(hwnd)) result = impl->DefaultProc(message, wParam, lParam);
    });
    return result;
}

LRESULT CWnd::Default() {
    // Outside WindowProc there is no message to pass on.
    if (m_pCurrent == nullptr) return 0;
    return DefWindowProc(m_pCurrent->message, m_pCurrent->wParam, m_pCurrent->lParam);
}

namespace {

// The object attached to a child window, if any (user-interface thread).
CWnd* AttachedObject(HWND hwnd) {
    WindowImpl* impl = wl::ui::FindImpl(hwnd);
    return impl ? impl->wnd : nullptr;
}

}  // namespace

bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        // A control's notification is first offered back to the control itself.
        if (lParam != 0) {
            CWnd* child = AttachedObject(reinterpret_cast<HWND>(lParam));
            if (child && child->OnChildNotify(message, wParam, lParam, result)) return true;
        }
        // The high word is the notification code and the low word the identifier: wParam
        // 0x000003E9 gives code 0 and id 1001. BN_CLICKED is 0, so ON_COMMAND rows also take
        // button clicks.
        return DispatchToMap(WM_COMMAND, HIWORD(wParam), LOWORD(wParam), wParam, lParam, result);
    }
    if (message == WM_DRAWITEM) {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        CWnd* child = item ? AttachedObject(item->hwndItem) : nullptr;
        // A control that does not draw itself leaves the item to the parent's own map below.
        if (child && child->OnChildNotify(message, wParam, lParam, result)) return true;
    }
    return DispatchToMap(message, 0, 0, wParam, lParam, result);
}

bool CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message != WM_COMMAND) return false;
    // The offset keeps reflected rows apart from WM_COMMAND rows, so a control's own notification
    // is not mistaken for a command from one of its children.
    return DispatchToMap(WM_REFLECT_BASE + WM_COMMAND, HIWORD(wParam), 0, wParam, lParam, result);
}
