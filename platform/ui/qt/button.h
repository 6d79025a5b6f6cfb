// Private to the framework: what every kind of button shares, the pen and the keys, the
// check and pushed states, and the label; each kind (push_button.cpp, check_box.cpp,
// lamp.cpp, owner_draw.cpp) adds its own face.
#pragma once

#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QColor>
#include <QRect>
#include <QWidget>

class QPainter;

namespace wl::ui {

class ButtonClass : public WindowClass {
public:
    QWidget* CreateWidget(WindowImpl& w, QWidget* host) const override;
    // The pen's press, moves and lift (a click when it lifts over the button) and the
    // BM_ messages of check and pushed state.
    LRESULT DefaultProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) const override;
    bool LabelFits(const WindowImpl& w) const override;

    // Draws the button as it stands.
    virtual void Paint(const WindowImpl& w, QWidget& widget, QPainter& p) const = 0;
    // Whether BM_SETCHECK changes the check state (check boxes and lamps).
    virtual bool TakesCheck() const { return false; }
    // An owner-drawn button: its owner draws it whatever its pressed state, so the pen
    // asks for no redraw and takes no focus, and Space does not press it.
    virtual bool DrawnByOwner() const { return false; }

protected:
    // The width the label may take.
    virtual int LabelRoom(const QWidget& widget) const { return widget.width() - 4; }
};

// The label of a push button or a lamp, centred in r in colour, and the focus frame.
void DrawButtonLabel(const WindowImpl& w, QWidget& widget, QPainter& p, const QRect& r, const QColor& colour);

}  // namespace wl::ui
