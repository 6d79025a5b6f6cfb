// The command bar: a row of tool buttons in the dialog's band, each showing its popup
// menu when tapped (or sending its command when it has none), and the tool-bar messages
// that add and describe the buttons.
#include "platform/ui/menu.h"
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace wl::ui {

namespace {

class CommandBarWidget final : public QWidget, public ImplLink {
public:
    explicit CommandBarWidget(QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(1, 0, 1, 1);
        layout->setSpacing(1);
        layout->addStretch(1);
    }
    QHBoxLayout* Row() { return static_cast<QHBoxLayout*>(layout()); }
};

// Shows the popup menu of a command bar button under it and sends the chosen item's id
// to the bar's parent.
void ShowButtonMenu(WindowImpl* bar, QToolButton* button, HMENU menu) {
    std::vector<std::pair<UINT, std::wstring>> items = MenuItemsOf(menu);
    UINT checked = CheckedItemOf(menu);
    if (items.empty()) return;
    QMenu popup(button);
    popup.setFont(button->font());
    for (const auto& [id, text] : items) {
        QAction* action = popup.addAction(DisplayText(text));
        action->setData(static_cast<uint>(id));
        // The current choice, for the eye and for assistive technology alike.
        action->setCheckable(true);
        action->setChecked(id == checked);
    }
    QPointer<QToolButton> guard(button);
    // As a drop-down does: the menu hangs from the button's lower left corner, and the
    // button stays down while it is open.
    // A bar whose buttons were just added has not laid them out yet: place them first,
    // or the menu would hang from where the button was before.
    if (QWidget* row = button->parentWidget(); row && row->layout()) row->layout()->activate();
    button->setDown(true);
    QAction* chosen = popup.exec(button->mapToGlobal(QPoint(0, button->height())));
    if (guard) button->setDown(false);
    if (!chosen || !guard) return;
    HWND barHwnd = bar->hwnd;
    WindowImpl* still = FindImpl(barHwnd);
    if (still && still->parent)
        still->parent->Send(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen->data().toUInt()), 0), 0);
}

class CommandBar final : public WindowClass {
public:
    const char* Name() const override { return "commandbar"; }

    QWidget* CreateWidget(WindowImpl& w, QWidget* host) const override {
        auto* widget = new CommandBarWidget(host);
        widget->impl = &w;
        w.link = widget;
        return widget;
    }

    LRESULT DefaultProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) const override;
};

LRESULT CommandBar::DefaultProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) const {
    *handled = true;
    auto* bar = static_cast<CommandBarWidget*>(w.widget.data());
    int count = static_cast<int>(w.buttons.size());
    switch (message) {
        case TB_BUTTONCOUNT: return count;
        case TB_INSERTBUTTON: {
            const auto* button = reinterpret_cast<const TBBUTTON*>(lParam);
            int index = static_cast<int>(static_cast<LPARAM>(wParam));
            if (!button) return FALSE;
            if (index < 0 || index > count) index = count;
            ToolButtonRecord record{*button, WideOf(reinterpret_cast<LPCWSTR>(button->iString))};
            w.buttons.insert(w.buttons.begin() + index, record);
            if (bar) {
                auto* tool = new QToolButton(bar);
                tool->setText(ToQString(record.label));
                // A button that drops a menu says so, and so reads apart from a box of the
                // same text beside it ("bits" the box, "bits menu" the button).
                if ((button->fsStyle & (TBSTYLE_DROPDOWN | BTNS_WHOLEDROPDOWN)) != 0)
                    tool->setAccessibleName(ToQString(record.label) + QStringLiteral(" menu"));
                tool->setAutoRaise(true);
                tool->setFont(bar->font());
                tool->setEnabled((button->fsState & TBSTATE_ENABLED) != 0);
                HWND barHwnd = w.hwnd;
                int commandId = button->idCommand;
                QObject::connect(tool, &QToolButton::clicked, tool, [barHwnd, commandId, tool] {
                    WindowImpl* impl = FindImpl(barHwnd);
                    if (!impl) return;
                    for (const ToolButtonRecord& r : impl->buttons)
                        if (r.button.idCommand == commandId && r.button.dwData != 0)
                            return ShowButtonMenu(impl, tool, reinterpret_cast<HMENU>(r.button.dwData));
                    if (impl->parent) impl->parent->Send(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(commandId), 0), 0);
                });
                bar->Row()->insertWidget(index, tool);
                // At once, not at the layout's next turn, so that a tap that follows at
                // once finds the button in its place.
                tool->show();
            }
            return TRUE;
        }
        case TB_GETBUTTON: {
            auto* out = reinterpret_cast<TBBUTTON*>(lParam);
            int index = static_cast<int>(wParam);
            if (!out || index < 0 || index >= count) return FALSE;
            *out = w.buttons[static_cast<std::size_t>(index)].button;
            return TRUE;
        }
        case TB_GETBUTTONINFOW: {
            auto* info = reinterpret_cast<TBBUTTONINFOW*>(lParam);
            if (!info || info->cbSize == 0) return -1;
            for (int i = 0; i < count; ++i) {
                const TBBUTTON& b = w.buttons[static_cast<std::size_t>(i)].button;
                if (b.idCommand != static_cast<int>(wParam)) continue;
                if (info->dwMask & TBIF_LPARAM) info->lParam = b.dwData;
                if (info->dwMask & TBIF_COMMAND) info->idCommand = b.idCommand;
                info->fsState = b.fsState;
                info->fsStyle = b.fsStyle;
                info->iImage = b.iBitmap;
                return i;
            }
            return -1;
        }
        default: *handled = false; return 0;
    }
}

}  // namespace

const WindowClass& CommandBarClass() {
    static const CommandBar instance;
    return instance;
}

}  // namespace wl::ui
