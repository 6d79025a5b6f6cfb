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
    // The face the label is drawn in: the widget's, or a smaller or narrower one where
    // the label would not fit.
    QFont LabelFont(const WindowImpl& w) const;

    // Draws the button as it stands.
    virtual void Paint(const WindowImpl& w, QWidget& widget, QPainter& p) const = 0;
    // Whether BM_SETCHECK changes the check state (check boxes and lamps).
    virtual bool TakesCheck() const { return false; }
    // An owner-drawn button: its owner draws it whatever its pressed state, so the pen
    // asks for no redraw and takes no focus. The owner-drawn buttons of one parent are one
    // stop of the Tab chain (the one last focused); the arrow keys move among them, Space
    // is the pen's tap and Shift+Space its tap-and-hold (PressAsThePen).
    virtual bool DrawnByOwner() const { return false; }

protected:
    // The width the label may take.
    virtual int LabelRoom(const QWidget& widget) const { return widget.width() - 4; }
};

// What a pen does at the widget's centre: down, and up again at once for a tap; for a
// hold the pen stays down past the press-and-hold interval, then lifts. The accessible
// actions and the keys use it, so the same handlers run as for the pen.
void PressAsThePen(QWidget* widget, bool hold);

// The owner-drawn buttons of w's parent: w becomes their one stop of the Tab chain.
void TakeOwnerDrawnTabStop(WindowImpl& w);

// The label of a push button or a lamp, centred in r in colour, and the focus frame.
void DrawButtonLabel(const WindowImpl& w, QWidget& widget, QPainter& p, const QRect& r, const QColor& colour);

}  // namespace wl::ui
