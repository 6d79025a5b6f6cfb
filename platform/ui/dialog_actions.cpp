// Documented in dialog_actions.h.
#include "platform/ui/dialog_actions.h"

#include <QKeySequence>
#include <QString>

#include <algorithm>

namespace wl::ui {

namespace {

std::vector<DialogAction>& Registry() {
    // User-interface thread only; never destroyed, so a late look-up at exit finds it.
    static auto* actions = new std::vector<DialogAction>;
    return *actions;
}

// Qt parses a comma-separated text as several combinations: "Ctrl+K, Ctrl+C" counts 2 and is
// refused, "Ctrl+Shift+C" counts 1.
bool IsOneCombination(const std::wstring& shortcut) {
    QKeySequence keys(QString::fromStdWString(shortcut), QKeySequence::PortableText);
    return keys.count() == 1 && !keys.isEmpty();
}

// Compares the parsed keys, not the text, so "ctrl+c" and "Ctrl+C" are the same shortcut.
bool SameShortcut(const std::wstring& a, const std::wstring& b) {
    return QKeySequence(QString::fromStdWString(a), QKeySequence::PortableText) ==
           QKeySequence(QString::fromStdWString(b), QKeySequence::PortableText);
}

}  // namespace

bool RegisterDialogAction(DialogAction action) {
    if (action.m_strName.empty() || !action.m_fnRun) return false;
    if (!action.m_strShortcut.empty() && !IsOneCombination(action.m_strShortcut)) return false;
    auto& actions = Registry();
    // Names clash on exact text. Shortcuts are compared only when both are present, so any number
    // of actions may go without one.
    bool taken = std::any_of(actions.begin(), actions.end(), [&](const DialogAction& other) {
        return other.m_strName == action.m_strName ||
               (!action.m_strShortcut.empty() && !other.m_strShortcut.empty() &&
                SameShortcut(other.m_strShortcut, action.m_strShortcut));
    });
    if (taken) return false;
    actions.push_back(std::move(action));
    return true;
}

// An unknown name changes nothing; the remaining actions keep their order.
void UnregisterDialogAction(const std::wstring& name) {
    auto& actions = Registry();
    actions.erase(std::remove_if(actions.begin(), actions.end(),
                                 [&](const DialogAction& a) { return a.m_strName == name; }),
                  actions.end());
}

// This is the live list, not a copy: registering or removing an action can invalidate iterators
// and element references taken from it.
const std::vector<DialogAction>& DialogActions() { return Registry(); }

}  // namespace wl::ui
