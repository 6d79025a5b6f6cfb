// The window object: its message path, the processing every class shares, and the
// creation and destruction of windows; see window_impl.h.
#include "platform/ui/qt/window_impl.h"

#include "platform/core/kernel.h"
#include "platform/ui/ordered_work.h"
#include "platform/ui/qt/accessible.h"
#include "platform/ui/qt/window_class.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cwchar>

namespace wl::ui {

WindowImpl::WindowImpl(const WindowClass& cls0, UINT id0, DWORD style0, WindowImpl* parent0)
    : cls(&cls0), id(id0), style(style0), parent(parent0) {}

WindowImpl::~WindowImpl() = default;

LRESULT WindowImpl::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Work other threads handed in comes first: this message finds the controls as that
    // work left them. A message its window serves ahead of that work runs at once.
    if (std::find(aheadOfQueue.begin(), aheadOfQueue.end(), message) == aheadOfQueue.end()) RunQueuedUiWork();
    // wnd is read after the queued work has run, so an object which that work attached already
    // sees this message.
    if (wnd) return wnd->WindowProc(message, wParam, lParam);
    return DefaultProc(message, wParam, lParam);
}

LRESULT WindowImpl::Send(UINT message, WPARAM wParam, LPARAM lParam) {
    // Goes by handle instead of calling OnWindowMessage directly, so RegisterImpl must have set
    // hwnd first.
    return ::SendMessageW(hwnd, message, wParam, lParam);
}

void WindowImpl::NotifyParent(UINT code) {
    // The control's id goes in the low word and the code in the high word: id 1001 (0x3E9) with
    // code 1 gives 0x000103E9. Both are cut to 16 bits.
    if (parent) parent->Send(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)),
                             reinterpret_cast<LPARAM>(hwnd));
}

void WindowImpl::Invalidate() {
    // Counts requests, not paints: Qt may merge several update() calls into one paint.
    ++invalidations;
    if (widget) widget->update();
    // An owner-drawn window is drawn again when what it shows changed.
    AnnounceState(*this);
}

CWnd* WindowImpl::Wrapper() {
    if (wnd) return wnd;
    // Made at the first request and kept, so later calls return the same object until one is
    // attached.
    if (!tempWrapper) {
        tempWrapper = std::make_unique<CWnd>();
        tempWrapper->m_hWnd.store(hwnd, std::memory_order_release);
    }
    return tempWrapper.get();
}

void WindowImpl::Attach(CWnd* w) {
    wnd = w;
    w->m_hWnd.store(hwnd, std::memory_order_release);
}

void WindowImpl::DetachObjects() {
    if (wnd) wnd->m_hWnd.store(nullptr, std::memory_order_release);
    wnd = nullptr;
    if (tempWrapper) tempWrapper->m_hWnd.store(nullptr, std::memory_order_release);
}

void WindowImpl::SetText(const std::wstring& value) {
    // Stored before ShowText, which is given just the window and has to find the new text there.
    text = value;
    cls->ShowText(*this);
    AnnounceText(*this);
}

std::wstring WindowImpl::Text() const { return cls->Text(*this); }

LRESULT WindowImpl::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    bool handled = false;
    LRESULT result = cls->DefaultProc(*this, message, wParam, lParam, &handled);
    if (handled) return result;

    switch (message) {
        case WM_SETTEXT: SetText(WideOf(reinterpret_cast<LPCWSTR>(lParam))); return TRUE;
        case WM_GETTEXT: {
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            if (!out || wParam == 0) return 0;
            std::wstring t = Text();
            // wParam counts the terminator too, so one place is kept for it: with wParam 4,
            // "HELLO" is copied as "HEL" plus the zero, and 3 is returned.
            std::size_t n = std::min(t.size(), static_cast<std::size_t>(wParam) - 1);
            std::wmemcpy(out, t.data(), n);
            out[n] = L'\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(Text().size());
        default: return 0;
    }
}

bool LabelFits(const WindowImpl& w) { return w.cls->LabelFits(w); }

void RegisterImpl(WindowImpl* impl) {
    // The handle comes first because the window map is keyed by it. The order of registration
    // becomes the order of children, which FocusFirstTabStop follows.
    impl->hwnd = wl::RegisterWindow(impl);
    Ui().windows[impl->hwnd] = impl;
    if (impl->parent) impl->parent->children.push_back(impl);
}

WindowImpl* CreateChildWindow(LPCWSTR className, LPCWSTR text, DWORD style, const RECT& rect, WindowImpl* parent,
                              UINT id) {
    const WindowClass* cls = ClassOfName(WideOf(className), style);
    if (cls == nullptr || parent == nullptr || !parent->widget) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* impl = new WindowImpl(*cls, id, style, parent);
    // Set directly, not through SetText: there is no widget to show it yet, and CreateWidget can
    // read it from the window.
    impl->text = WideOf(text);
    QWidget* widget = cls->CreateWidget(*impl, parent->widget.data());
    impl->widget = widget;
    impl->base = QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    widget->setGeometry(impl->base);
    widget->setEnabled((style & WS_DISABLED) == 0);
    widget->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : cls->FocusWithoutTabStop());
    widget->setVisible((style & WS_VISIBLE) != 0);
    // From here on the window has a handle. CreateWidget ran without one; Created, below, can use
    // it.
    RegisterImpl(impl);
    // Where the dialog has grown or is zoomed, the new control follows it at once.
    LayoutChild(*impl);
    if (parent->zoom != 1.0) widget->setFont(parent->widget->font());
    cls->Created(*impl);
    return impl;
}

void FocusFirstTabStop(WindowImpl* dialog) {
    for (WindowImpl* child : dialog->children) {
        QWidget* w = child->widget.data();
        // isHidden, unlike !isVisible, is false for a control whose dialog is not shown yet, so
        // focus can be set before the dialog appears.
        if (w && (child->style & WS_TABSTOP) && w->isEnabled() && !w->isHidden()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void DestroyWindowTree(WindowImpl* impl) {
    // A copy, because each child destroyed takes itself out of impl->children during the loop.
    std::vector<WindowImpl*> kids = impl->children;
    for (WindowImpl* child : kids) DestroyWindowTree(child);
    // Sent while the handle, the map entry and the attached object are still in place, so the
    // handler can use the window. The children are gone by then.
    impl->Send(WM_DESTROY);
    for (auto& [id, timer] : impl->timers) delete timer;
    impl->timers.clear();
    wl::UnregisterWindow(impl->hwnd);
    Ui().windows.erase(impl->hwnd);
    if (impl->link) impl->link->impl = nullptr;
    impl->DetachObjects();
    if (impl->parent) {
        auto& siblings = impl->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), impl), siblings.end());
    }
    // A child may be destroyed from inside its own widget's event, so its widget is hidden now and
    // deleted once control is back in the event loop. A top-level widget is deleted at once, along
    // with the child widgets still under it.
    if (QWidget* w = impl->widget.data()) {
        if (impl->parent) {
            w->hide();
            w->deleteLater();
        } else {
            delete w;
        }
    }
    delete impl;
}

}  // namespace wl::ui
