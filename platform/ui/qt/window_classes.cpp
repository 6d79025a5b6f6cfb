// The table from the board's window class names to the framework's classes, and the
// processing every class shares unless it has its own.
#include "platform/ui/qt/window_class.h"

#include "platform/ui/qt/window_impl.h"

#include <QWidget>

#include <cwctype>

namespace wl::ui {

namespace {

// A button's style picks its kind: owner-drawn, a check box (push-like ones are status
// lamps), or a push button for every other type.
const WindowClass& ButtonClassOf(DWORD style) {
    DWORD type = style & BS_TYPEMASK;
    if (type == BS_OWNERDRAW) return OwnerDrawClass();
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) return (style & BS_PUSHLIKE) ? LampClass() : CheckBoxClass();
    return PushButtonClass();
}

const WindowClass& StaticOf(DWORD) { return StaticTextClass(); }
const WindowClass& ListBoxOf(DWORD) { return ListBoxClass(); }
const WindowClass& EditOf(DWORD) { return EditBoxClass(); }
const WindowClass& CommandBarOf(DWORD) { return CommandBarClass(); }
const WindowClass& StatusLineOf(DWORD) { return StatusLineClass(); }

struct ClassRow {
    const wchar_t* name;  // in capitals: names match whatever their case
    const WindowClass& (*classOf)(DWORD style);
};

constexpr ClassRow kClassRows[] = {
    {L"BUTTON", &ButtonClassOf},          {L"STATIC", &StaticOf},
    {L"LISTBOX", &ListBoxOf},             {L"EDIT", &EditOf},
    {L"TOOLBARWINDOW32", &CommandBarOf}, {L"COMMANDBAR", &CommandBarOf},
    {L"STATUSLINE", &StatusLineOf},
};

}  // namespace

const WindowClass* ClassOfName(const std::wstring& className, DWORD style) {
    std::wstring name;
    for (wchar_t c : className) name += static_cast<wchar_t>(std::towupper(c));
    for (const ClassRow& row : kClassRows)
        if (name == row.name) return &row.classOf(style);
    return nullptr;
}

LRESULT WindowClass::DefaultProc(WindowImpl&, UINT, WPARAM, LPARAM, bool* handled) const {
    *handled = false;
    return 0;
}

void WindowClass::ShowText(WindowImpl& w) const {
    if (w.widget) w.widget->update();
}

std::wstring WindowClass::Text(const WindowImpl& w) const { return w.text; }

bool WindowClass::LabelFits(const WindowImpl&) const { return true; }

}  // namespace wl::ui
