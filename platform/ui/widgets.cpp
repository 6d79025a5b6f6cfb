// The window classes of the board's window system, over Qt widgets: what each class
// draws, how pen and keys become its messages, and its default processing.
#include "platform/core/kernel.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/qt/list_view.h"
#include "platform/ui/qt/window_impl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cwctype>

namespace wl::ui {

// ---------------------------------------------------------------------------------------
// Text and units.

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }
std::wstring FromQString(const QString& text) { return text.toStdWString(); }

// Makes control characters visible by moving them into the control pictures block: a tab (0x09)
// becomes U+2409, and delete, which lies outside that run, gets U+2421. The result is for showing
// and measuring only; the window's stored text keeps the original characters.
QString DisplayText(const std::wstring& text) {
    std::wstring shown;
    shown.reserve(text.size());
    for (wchar_t c : text) {
        // The lower bound matters where wchar_t is signed: a negative value would otherwise pass
        // as a control character.
        if (c >= 0 && c < 0x20) {
            shown += static_cast<wchar_t>(0x2400 + c);  // the control pictures block
        } else if (c == 0x7F) {
            shown += static_cast<wchar_t>(0x2421);
        } else {
            shown += c;
        }
    }
    return ToQString(shown);
}

// Computes number * numerator / denominator to the nearest whole number, with the product in 64
// bits so that it cannot overflow. MulDiv(8, 96, 72) is (768 + 36) / 72 = 11, and MulDiv(-7, 1, 2)
// is (-7 - 1) / 2 = -4. A zero denominator gives -1.
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    long long product = static_cast<long long>(number) * numerator;
    long long half = denominator / 2;
    // Rounds half away from zero, as the board's dialog manager does.
    long long q = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(q);
}

QFont DialogFont(const DLGTEMPLATE_TABLE& tmpl) {
    QFont font;
    std::wstring name = tmpl.fontName ? tmpl.fontName : L"";
    // The board's "System" font has no namesake here; a plain sans face of the same size
    // keeps the template's proportions.
    if (name.empty() || name == L"System") {
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    } else {
        font.setFamilies({ToQString(name), QStringLiteral("DejaVu Sans")});
    }
    // Points at the board's 96 dots per inch, so that 1:1 is the board's size on every
    // desktop; a desktop's own scale factor then scales the whole window evenly.
    int points = tmpl.pointSize > 0 ? tmpl.pointSize : 8;
    // A template of 8 points becomes 11 pixels. The size is set in pixels so that the desktop's
    // dots per inch do not enter into it; FittingFont also relies on a pixel size being present.
    font.setPixelSize(std::max(1, MulDiv(points, 96, 72)));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The units that dialog templates are measured in: the mean width of the 52 letters, rounded by
// adding half of 52, and the font's height. If the letters take 340 pixels, the width unit is 366
// / 52 = 7. CreateDialogWindow takes a quarter of the width and an eighth of the height as one
// template unit.
SIZE BaseUnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return SIZE{(width + 26) / 52, metrics.height()};
}

namespace {

// The font that shows text within width: the widget's, else narrower and smaller faces,
// so that a short control keeps its whole label readable instead of clipping it.
QFont FittingFont(const QFont& base, const QString& text, int width) {
    if (QFontMetrics(base).horizontalAdvance(text) <= width) return base;
    QFont font = base;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Sans Serif")});
    font.setStretch(QFont::Condensed);
    // pixelSize() is -1 for a font set in points, and 11 stands in for it then.
    int size = base.pixelSize() > 0 ? base.pixelSize() : 11;
    // The condensed face is first tried at the full size, then one pixel smaller each time. The
    // smallest size tried is 8; if even that is too wide, it is returned all the same, so a caller
    // that must know has to measure again, as LabelFits does.
    for (; size > 7; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(text) <= width) break;
    }
    return font;
}

// The two faces of a status lamp.
const QColor kLampOn(0x22, 0xC5, 0x3A);
const QColor kLampOnRim(0x0B, 0x5A, 0x17);
const QColor kLampOnText(0x00, 0x00, 0x00);
const QColor kLampOff(0xD9, 0xD9, 0xD9);
const QColor kLampOffRim(0x9A, 0x9A, 0x9A);
const QColor kLampOffText(0x50, 0x50, 0x50);

// Packs the pen's position in the widget's own coordinates into an lParam. It may be negative or
// beyond the widget while the pen is dragged outside.
LPARAM PointParam(const QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    return MAKELPARAM(p.x(), p.y());
}

// ---------------------------------------------------------------------------------------
// Widgets.

class DialogWidget final : public QDialog, public ImplLink {
public:
    DialogWidget() : QDialog(nullptr) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        // The close box: the dialog decides through its WM_CLOSE processing.
        e->ignore();
        // impl is null once DestroyWindowTree has cut the link, so every handler tests it. If
        // nothing else handles WM_CLOSE, DefaultProc turns it into an IDCANCEL command.
        if (impl) impl->Send(WM_CLOSE);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            if (impl) impl->Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return;
        }
        // Past QDialog's handler on purpose: it would press a default button on Enter and
        // reject on Escape behind the framework's back.
        QWidget::keyPressEvent(e);  // NOLINT(bugprone-parent-virtual-call)
    }
    // QDialog's own reject would hide the dialog at once. Replacing it leaves the dialog open
    // until the framework's handling of IDCANCEL ends it.
    void reject() override {
        if (impl) impl->Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    void paintEvent(QPaintEvent*) override {
        // The line takes the band's last pixel row: for a band of 24 it is drawn at y = 23, just
        // above the first row that the template's controls can use.
        if (!impl || impl->band <= 0) return;
        QPainter p(this);
        p.fillRect(QRect(0, impl->band - 1, width(), 1), palette().color(QPalette::Mid));
    }
};

// One widget serves all four button kinds. It keeps no state of its own: pen events go out as
// window messages, ButtonProc changes tracking, inside, checked and pushed in the WindowImpl, and
// the paint functions read them from there.
class ButtonWidget final : public QWidget, public ImplLink {
public:
    explicit ButtonWidget(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!impl) return;
        ++impl->paints;
        QPainter p(this);
        switch (impl->kind) {
            case WindowKind::OwnerDraw: PaintOwnerDraw(p); break;
            case WindowKind::CheckBox: PaintCheckBox(p); break;
            default: PaintPushButton(p); break;
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (impl && e->button() == Qt::LeftButton) impl->Send(WM_LBUTTONDOWN, MK_LBUTTON, PointParam(e));
    }
    // Qt delivers the second press of a quick pair as a double click instead of a press. It has to
    // be passed on, or the release after it would find no tracking and the second tap would be
    // lost.
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (impl && e->button() == Qt::LeftButton) impl->Send(WM_LBUTTONDBLCLK, MK_LBUTTON, PointParam(e));
    }
    // Qt sends the release to the widget that got the press, even when the pen has left it. That
    // is why ButtonProc tests the position before it counts a click.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (impl && e->button() == Qt::LeftButton) impl->Send(WM_LBUTTONUP, 0, PointParam(e));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (impl) impl->Send(WM_MOUSEMOVE, (e->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0, PointParam(e));
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Holding the space bar presses the button as the pen would, but sets the state directly,
        // so no WM_LBUTTONDOWN is sent. Auto-repeat is ignored, since one long hold is one press.
        if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && impl && impl->kind != WindowKind::OwnerDraw) {
            impl->tracking = true;
            impl->inside = true;
            update();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && impl && impl->tracking) {
            // The release is reported at the centre so that ButtonProc finds it inside and runs
            // the same path as a pen click, including the tick and the notification. The handler
            // returns right after it, because the click may have closed the window.
            QPoint centre = rect().center();
            impl->Send(WM_LBUTTONUP, 0, MAKELPARAM(centre.x(), centre.y()));
            return;
        }
        QWidget::keyReleaseEvent(e);
    }
    // The focus frame is part of the painted picture, so gaining or losing the focus needs a
    // repaint.
    void focusInEvent(QFocusEvent* e) override {
        update();
        QWidget::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        update();
        QWidget::focusOutEvent(e);
    }

private:
    // Describes the button in a DRAWITEMSTRUCT and has the parent see to the drawing while the
    // painter is open. The structure and the device context live on this stack frame, so whoever
    // receives the message must not keep pointers to them.
    void PaintOwnerDraw(QPainter& p) {
        CDC dc(&p);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = impl->id;
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = (isEnabled() ? 0 : ODS_DISABLED) | (impl->tracking && impl->inside ? ODS_SELECTED : 0);
        item.hwndItem = impl->hwnd;
        item.hDC = dc.GetSafeHdc();
        item.rcItem = RECT{0, 0, width(), height()};
        // The draw request goes to the parent, which hands it back to the control.
        if (impl->parent) impl->parent->Send(WM_DRAWITEM, impl->id, reinterpret_cast<LPARAM>(&item));
    }

    void PaintCheckBox(QPainter& p) {
        // The box is 13 pixels, or less in a low control so that a pixel stays free above and
        // below: a height of 12 gives a box of 10.
        int box = std::min(13, height() - 2);
        bool leftText = (impl->style & BS_LEFTTEXT) != 0;
        QRect boxRect(leftText ? width() - box - 1 : 1, (height() - box) / 2, box, box);
        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.rect = boxRect;
        // The style must not draw focus on the box, as the frame is drawn round the label further
        // down.
        opt.state &= ~QStyle::State_HasFocus;
        opt.state |= impl->checked ? QStyle::State_On : QStyle::State_Off;
        if (impl->tracking && impl->inside) opt.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);

        // Leaves three pixels between box and label on either side. QRect::right() is the last
        // pixel inside, so a box of 13 starting at 1 ends at 13 and the label starts at 17; in a
        // control 100 wide that leaves 83 for the text.
        QRect textRect = leftText ? QRect(0, 0, boxRect.left() - 3, height())
                                  : QRect(boxRect.right() + 4, 0, width() - boxRect.right() - 4, height());
        QString label = DisplayText(impl->text);
        p.setFont(FittingFont(font(), label, textRect.width()));
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        int align = static_cast<int>((leftText ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        p.drawText(textRect, align, label);
        if (hasFocus()) {
            // The frame hugs the text actually drawn, a pixel wider on each side, and is cut to
            // the widget so that a full-width label does not lose the frame's edges.
            QRect used = p.boundingRect(textRect, align, label).adjusted(-1, 0, 1, 0) & rect();
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = used;
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }

    void PaintPushButton(QPainter& p) {
        if (impl->kind == WindowKind::PushLike) return PaintIndicator(p);
        // Two independent causes show a button down: pushed, which the program sets with
        // BM_SETSTATE and which stays, and a pen or space bar press while it is inside.
        bool down = impl->pushed || (impl->tracking && impl->inside);
        QRect r = rect();
        QColor textColour;
        if (down) {
            // Pushed shows as a dark, sunken face.
            p.fillRect(r, QColor(0x2B, 0x2B, 0x2B));
            p.setPen(QColor(0x10, 0x10, 0x10));
            // With a one-pixel pen, drawRect covers one pixel more than the rectangle's width and
            // height, so the rectangle is made smaller to keep the right and bottom lines within
            // the widget.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            textColour = Qt::white;
        } else {
            QStyleOptionButton opt;
            opt.initFrom(this);
            opt.rect = r;
            opt.state |= QStyle::State_Raised;
            opt.state &= ~QStyle::State_HasFocus;
            style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &p, this);
            textColour = isEnabled() ? palette().color(QPalette::ButtonText) : QColor(0x50, 0x50, 0x50);
        }
        DrawLabel(p, r, textColour);
    }

    // A push-like box is a status lamp: on (pushed, or ticked) it is lit, a saturated
    // green face with a dark rim; off it is a flat grey face. A disabled button's pushed
    // look is faint in most styles, and an indicator is always disabled (it takes no
    // taps), so it never borrows the style's button face.
    void PaintIndicator(QPainter& p) {
        bool lit = impl->pushed || impl->checked || (impl->tracking && impl->inside);
        QRect r = rect();
        p.fillRect(r, lit ? kLampOn : kLampOff);
        p.setPen(lit ? kLampOnRim : kLampOffRim);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        DrawLabel(p, r, lit ? kLampOnText : kLampOffText);
    }

    // Shared by push buttons and lamps. The label loses two pixels left and right, and LabelFits
    // subtracts the same 4 from the width; change both together, or the fit test no longer matches
    // what is drawn.
    void DrawLabel(QPainter& p, const QRect& r, const QColor& colour) {
        QString label = DisplayText(impl->text);
        QRect textRect = r.adjusted(2, 1, -2, -1);
        p.setFont(FittingFont(font(), label, textRect.width()));
        p.setPen(colour);
        p.drawText(textRect, Qt::AlignCenter, label);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = r.adjusted(2, 2, -2, -2);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
};

class StaticWidget final : public QLabel, public ImplLink {
public:
    explicit StaticWidget(QWidget* parent) : QLabel(parent) {}
};

class EditWidget final : public QPlainTextEdit, public ImplLink {
public:
    explicit EditWidget(QWidget* parent) : QPlainTextEdit(parent) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        // Enter stays in the edit only if it is multiline and also wants returns. Otherwise the
        // event is ignored, which makes Qt offer it to the parent widget instead of inserting a
        // line break.
        if (enter && impl && ((impl->style & ES_WANTRETURN) == 0 || (impl->style & ES_MULTILINE) == 0)) {
            e->ignore();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
};

class CommandBarWidget final : public QWidget, public ImplLink {
public:
    explicit CommandBarWidget(QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(1, 0, 1, 1);
        layout->setSpacing(1);
        // The stretch stays the last item of the row and pushes the buttons to the left. As
        // buttons are inserted before it, a button's place in the layout equals its index in
        // WindowImpl::buttons.
        layout->addStretch(1);
    }
    QHBoxLayout* Row() { return static_cast<QHBoxLayout*>(layout()); }
};

std::wstring Wide(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

// Maps a window class name, in any case, and its style to a kind. A push-like style counts only on
// a check box type; every button type not named here, such as the default push button, becomes a
// plain push button. For an unknown class known is false and the returned Static means nothing, so
// callers have to look at known first.
WindowKind KindOf(const std::wstring& className, DWORD style, bool* known) {
    std::wstring name;
    for (wchar_t c : className) name += static_cast<wchar_t>(std::towupper(c));
    *known = true;
    if (name == L"BUTTON") {
        DWORD type = style & BS_TYPEMASK;
        if (type == BS_OWNERDRAW) return WindowKind::OwnerDraw;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)
            return (style & BS_PUSHLIKE) ? WindowKind::PushLike : WindowKind::CheckBox;
        return WindowKind::PushButton;
    }
    if (name == L"STATIC") return WindowKind::Static;
    if (name == L"LISTBOX") return WindowKind::ListBox;
    if (name == L"EDIT") return WindowKind::Edit;
    if (name == L"TOOLBARWINDOW32" || name == L"COMMANDBAR") return WindowKind::CommandBar;
    *known = false;
    return WindowKind::Static;
}

// Gives the window its handle and makes it findable: first the handle, which is the key of the map
// that FindImpl searches, then the parent's list. The children thus stand in creation order, which
// FocusFirstTabStop depends on.
void Register(WindowImpl* impl) {
    impl->hwnd = wl::RegisterWindow(impl);
    Ui().windows[impl->hwnd] = impl;
    if (impl->parent) impl->parent->children.push_back(impl);
}

// Shows the popup menu of a command bar button under it and sends the chosen item's id
// to the bar's parent.
void ShowButtonMenu(WindowImpl* bar, QToolButton* button, HMENU menu) {
    // A menu without items opens nothing and sends no command.
    std::vector<std::pair<UINT, std::wstring>> items = MenuItemsOf(menu);
    if (items.empty()) return;
    QMenu popup(button);
    popup.setFont(button->font());
    for (const auto& [id, text] : items) {
        QAction* action = popup.addAction(DisplayText(text));
        // The command id rides along in the action, since exec returns the action and not its
        // position.
        action->setData(static_cast<uint>(id));
    }
    QPointer<QToolButton> guard(button);
    // As a drop-down does: the menu hangs from the button's lower left corner, and the
    // button stays down while it is open.
    // A bar whose buttons were just added has not laid them out yet: place them first,
    // or the menu would hang from where the button was before.
    if (QWidget* row = button->parentWidget(); row && row->layout()) row->layout()->activate();
    button->setDown(true);
    // This call waits in an event loop of its own until an item is picked or the menu is
    // dismissed. Other events are handled meanwhile; a dismissed menu returns null, and then no
    // command is sent.
    QAction* chosen = popup.exec(button->mapToGlobal(QPoint(0, button->height())));
    if (guard) button->setDown(false);
    if (!chosen || !guard) return;
    HWND barHwnd = bar->hwnd;
    WindowImpl* still = FindImpl(barHwnd);
    if (still && still->parent)
        still->parent->Send(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen->data().toUInt()), 0), 0);
}

}  // namespace

// Tells whether the label shows whole, by repeating the choice of font and the room that the paint
// functions use. A window without a widget does not fit; kinds that have no label of this sort are
// reported as fitting.
bool LabelFits(const WindowImpl& w) {
    if (!w.widget) return false;
    QWidget* widget = w.widget.data();
    QString label = DisplayText(w.text);
    int room = widget->width();
    switch (w.kind) {
        // Box and margins are taken off as PaintCheckBox does, with one pixel more kept back: a
        // control 100 wide and 20 high leaves 100 - 13 - 5 = 82 here.
        case WindowKind::CheckBox: room = widget->width() - std::min(13, widget->height() - 2) - 5; break;
        case WindowKind::PushButton:
        case WindowKind::PushLike: room = widget->width() - 4; break;
        case WindowKind::Static:
            // A static text is drawn by QLabel in the widget's own font and is never narrowed, so
            // it is measured without FittingFont.
            return QFontMetrics(widget->font()).horizontalAdvance(label) <= widget->width() &&
                   QFontMetrics(widget->font()).height() <= widget->height();
        default: return true;
    }
    QFont font = FittingFont(widget->font(), label, room);
    return QFontMetrics(font).horizontalAdvance(label) <= room && QFontMetrics(font).height() <= widget->height();
}

// ---------------------------------------------------------------------------------------
// The window object.

WindowImpl::WindowImpl(WindowKind kind0, UINT id0, DWORD style0, WindowImpl* parent0)
    : kind(kind0), id(id0), style(style0), parent(parent0) {}

WindowImpl::~WindowImpl() = default;

// An attached program object gets the message first, and a window without one goes straight to its
// class's default processing. The temporary object from Wrapper() is not asked.
LRESULT WindowImpl::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (wnd) return wnd->WindowProc(message, wParam, lParam);
    return DefaultProc(message, wParam, lParam);
}

// Goes by way of the handle rather than calling OnWindowMessage directly, so messages the
// framework raises itself take the same path as those of the program.
LRESULT WindowImpl::Send(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(hwnd, message, wParam, lParam);
}

// Reports to the parent in the form of a control notification: id in the low half, code in the
// high half, and the control's handle as lParam. A window without a parent reports nothing.
void WindowImpl::NotifyParent(UINT code) {
    if (parent) parent->Send(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)),
                             reinterpret_cast<LPARAM>(hwnd));
}

// The counter takes every request, while Qt may merge several updates into one paint, so it can
// run ahead of the paint count.
void WindowImpl::Invalidate() {
    ++invalidations;
    if (widget) widget->update();
}

CWnd* WindowImpl::Wrapper() {
    if (wnd) return wnd;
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

// Clears the handle in both objects, so that a program object that outlives its window holds null
// instead of a handle no longer in use.
void WindowImpl::DetachObjects() {
    if (wnd) wnd->m_hWnd.store(nullptr, std::memory_order_release);
    wnd = nullptr;
    if (tempWrapper) tempWrapper->m_hWnd.store(nullptr, std::memory_order_release);
}

// Keeps the text unchanged in the window and gives the widget a form it can show. Painted kinds
// need only a repaint, as they read the text while drawing.
void WindowImpl::SetText(const std::wstring& value) {
    text = value;
    if (!widget) return;
    switch (kind) {
        case WindowKind::Dialog: widget->setWindowTitle(ToQString(value)); break;
        case WindowKind::Static: static_cast<StaticWidget*>(widget.data())->setText(DisplayText(value)); break;
        case WindowKind::Edit: {
            std::wstring lines;
            for (std::size_t i = 0; i < value.size(); ++i) {
                // Only a carriage return directly before a line feed is dropped: "a\r\nb" reaches
                // the widget as "a\nb", and a lone one stays. Text() puts the pair back.
                if (value[i] == L'\r' && i + 1 < value.size() && value[i + 1] == L'\n') continue;
                lines += value[i];
            }
            static_cast<EditWidget*>(widget.data())->setPlainText(ToQString(lines));
            break;
        }
        default: widget->update(); break;
    }
}

std::wstring WindowImpl::Text() const {
    // An edit is read from its widget, because the user may have typed since the last SetText.
    // Each line end becomes "\r\n", so a text with two line ends is two characters longer than in
    // the widget; WM_GETTEXTLENGTH counts these as well.
    if (kind == WindowKind::Edit && widget) {
        std::wstring plain = FromQString(static_cast<EditWidget*>(widget.data())->toPlainText());
        std::wstring out;
        for (wchar_t c : plain) {
            if (c == L'\n') out += L'\r';
            out += c;
        }
        return out;
    }
    return text;
}

namespace {

LRESULT ListProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    auto* view = static_cast<RowView*>(w.widget.data());
    ListModel* model = view ? view->Model() : nullptr;
    // A list without a model answers every message with an error and marks it handled, so nothing
    // reaches the general processing either.
    if (!model) return LB_ERR;
    const RowStore& rows = model->Rows();
    // Taken before the message changes anything. An added row therefore gets index count at the
    // end, and after a deletion count - 1 rows remain.
    int count = static_cast<int>(rows.Count());
    switch (message) {
        case LB_ADDSTRING:
        case LB_INSERTSTRING:
        case kLbAddCounted:
        case kLbInsertCounted: {
            std::wstring_view row;
            if (message == kLbAddCounted || message == kLbInsertCounted) {
                // The counted messages carry a pointer to a string view, whose length allows zero
                // characters inside the row, and they refuse null. The plain messages carry
                // zero-terminated text, and null there adds an empty row.
                if (lParam == 0) return LB_ERR;
                row = *reinterpret_cast<const std::wstring_view*>(lParam);
            } else if (lParam != 0) {
                row = reinterpret_cast<LPCWSTR>(lParam);
            }
            int index = count;
            if (message == LB_INSERTSTRING || message == kLbInsertCounted) {
                // The cast through LPARAM restores a negative index, which means the end of the
                // list. With 3 rows, -1 and 3 both append and 4 is refused. An insertion at a
                // given place takes no notice of LBS_SORT.
                int asked = static_cast<int>(static_cast<LPARAM>(wParam));
                if (asked > count) return LB_ERR;
                if (asked >= 0) index = asked;
            } else if (w.style & LBS_SORT) {
                // After the last row that does not sort after the new one.
                int low = 0, high = count;
                // A binary search that needs the rows to be in order already. Adding "b" to a, b,
                // b, c: the middle is row 2, not greater, so low becomes 3; row 3 is greater, so
                // high becomes 3 and the new row goes in there. Equal rows thus keep the order in
                // which they came.
                while (low < high) {
                    int mid = low + (high - low) / 2;
                    if (row < rows.Row(static_cast<std::size_t>(mid))) high = mid;
                    else low = mid + 1;
                }
                index = low;
            }
            model->Insert(index, row);
            return index;
        }
        case kLbAppendCounted: {
            int index = static_cast<int>(static_cast<LPARAM>(wParam));
            if (index < 0 || index >= count || lParam == 0) return LB_ERR;
            model->AppendToRow(index, *reinterpret_cast<const std::wstring_view*>(lParam));
            return index;
        }
        case LB_DELETESTRING: {
            int index = static_cast<int>(wParam);
            if (index < 0 || index >= count) return LB_ERR;
            model->Erase(index);
            return count - 1;
        }
        case LB_RESETCONTENT:
            model->Clear();
            return 0;
        case LB_GETCOUNT: return count;
        case LB_GETTEXTLEN: {
            int index = static_cast<int>(wParam);
            if (index < 0 || index >= count) return LB_ERR;
            return static_cast<LRESULT>(rows.Length(static_cast<std::size_t>(index)));
        }
        // The message carries no buffer size. The caller must have room for the row and its
        // closing zero, which is the result of LB_GETTEXTLEN plus one.
        case LB_GETTEXT: {
            int index = static_cast<int>(wParam);
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            if (index < 0 || index >= count || out == nullptr) return LB_ERR;
            std::size_t length = rows.Length(static_cast<std::size_t>(index));
            rows.Copy(static_cast<std::size_t>(index), 0, length, out);
            out[length] = L'\0';
            return static_cast<LRESULT>(length);
        }
        default: *handled = false; return 0;
    }
}

// Default behaviour of the four button kinds. A press starts tracking, moves only update whether
// the pen is inside, and a release inside makes the click; leaving and coming back before the
// release still clicks, and a release outside cancels.
LRESULT ButtonProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    QWidget* widget = w.widget.data();
    bool ownerDraw = w.kind == WindowKind::OwnerDraw;
    // An owner-drawn button's picture does not depend on its pressed state, so pen
    // tracking asks for no redraw of it.
    auto redraw = [&] {
        if (widget && !ownerDraw) widget->update();
    };
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            w.tracking = true;
            w.inside = true;
            // Only a button created with WS_TABSTOP accepts the focus; a tap on another one leaves
            // the focus where it was, for instance in an edit.
            if (widget && !ownerDraw && widget->focusPolicy() != Qt::NoFocus) widget->setFocus(Qt::MouseFocusReason);
            redraw();
            return 0;
        case WM_MOUSEMOVE: {
            if (!w.tracking || !widget) return 0;
            bool in = widget->rect().contains(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            // Moves within the same side change nothing, so a redraw is asked for only when the
            // pen crosses the button's edge.
            if (in != w.inside) {
                w.inside = in;
                redraw();
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            // A release that no press on this button preceded is not a click.
            if (!w.tracking) return 0;
            bool in = widget && widget->rect().contains(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            // Tracking ends and the tick changes before the parent hears of the click, so a
            // handler that asks for BM_GETSTATE or BM_GETCHECK sees the button up and the new
            // tick. Only the automatic type ticks itself; for BS_CHECKBOX that is left to the
            // program.
            w.tracking = false;
            w.inside = false;
            if (in && (w.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) w.checked = !w.checked;
            redraw();
            // The notification comes last because its handler may destroy this window; nothing
            // after it may use w.
            if (in) w.NotifyParent(BN_CLICKED);
            return 0;
        }
        case BM_GETCHECK: return w.checked ? BST_CHECKED : BST_UNCHECKED;
        case BM_SETCHECK:
            if (w.kind == WindowKind::CheckBox || w.kind == WindowKind::PushLike) {
                // Any value other than BST_CHECKED clears the tick, and push and owner-drawn
                // buttons ignore the message. No notification is sent, so setting a box from the
                // program does not look like a click.
                w.checked = wParam == static_cast<WPARAM>(BST_CHECKED);
                redraw();
            }
            return 0;
        case BM_GETSTATE: {
            LRESULT state = w.checked ? BST_CHECKED : BST_UNCHECKED;
            if (w.pushed || (w.tracking && w.inside)) state |= BST_PUSHED;
            if (widget && widget->hasFocus()) state |= BST_FOCUS;
            return state;
        }
        case BM_SETSTATE:
            w.pushed = wParam != 0;
            redraw();
            return 0;
        default: *handled = false; return 0;
    }
}

// Keeps two parallel lists, the records in buttons and the QToolButtons in the bar's row. The
// records answer the queries, and the tool buttons are what the user sees.
LRESULT CommandBarProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    auto* bar = static_cast<CommandBarWidget*>(w.widget.data());
    int count = static_cast<int>(w.buttons.size());
    switch (message) {
        case TB_BUTTONCOUNT: return count;
        case TB_INSERTBUTTON: {
            const auto* button = reinterpret_cast<const TBBUTTON*>(lParam);
            int index = static_cast<int>(static_cast<LPARAM>(wParam));
            if (!button) return FALSE;
            // An index outside the bar, including a negative one, appends the button rather than
            // failing.
            if (index < 0 || index > count) index = count;
            // The label arrives as a pointer stored in an integer field. Its text is copied into
            // the record, and a null pointer gives an empty label.
            ToolButtonRecord record{*button, Wide(reinterpret_cast<LPCWSTR>(button->iString))};
            w.buttons.insert(w.buttons.begin() + index, record);
            if (bar) {
                auto* tool = new QToolButton(bar);
                tool->setText(ToQString(record.label));
                tool->setAutoRaise(true);
                tool->setFont(bar->font());
                tool->setEnabled((button->fsState & TBSTATE_ENABLED) != 0);
                // The click handler keeps the bar's handle and looks the window up again, so it
                // finds null rather than a stale pointer once the bar is destroyed.
                HWND barHwnd = w.hwnd;
                int commandId = button->idCommand;
                QObject::connect(tool, &QToolButton::clicked, tool, [barHwnd, commandId, tool] {
                    WindowImpl* impl = FindImpl(barHwnd);
                    if (!impl) return;
                    for (const ToolButtonRecord& r : impl->buttons)
                        if (r.button.idCommand == commandId && r.button.dwData != 0)
                            return ShowButtonMenu(impl, tool, reinterpret_cast<HMENU>(r.button.dwData));
                    // A button without a menu sends its command id with lParam 0, just as a picked
                    // menu item does.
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
        // Finds a button by command id, while TB_GETBUTTON goes by position; the result is the
        // position, or -1. If ids repeat, the first button wins.
        case TB_GETBUTTONINFOW: {
            auto* info = reinterpret_cast<TBBUTTONINFOW*>(lParam);
            if (!info || info->cbSize == 0) return -1;
            for (int i = 0; i < count; ++i) {
                const TBBUTTON& b = w.buttons[static_cast<std::size_t>(i)].button;
                if (b.idCommand != static_cast<int>(wParam)) continue;
                // The mask governs only these two fields. State, style and image are filled in
                // whatever it says, and cx, pszText and cchText are left as they came.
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

// Asks the class's own procedure first and goes on to the general messages only if that did not
// know the message. Text and close handling are therefore shared by all kinds, while a static, an
// edit and a dialog have nothing else here.
LRESULT WindowImpl::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    bool handled = false;
    LRESULT result = 0;
    switch (kind) {
        case WindowKind::PushButton:
        case WindowKind::CheckBox:
        case WindowKind::PushLike:
        case WindowKind::OwnerDraw: result = ButtonProc(*this, message, wParam, lParam, &handled); break;
        case WindowKind::ListBox: result = ListProc(*this, message, wParam, lParam, &handled); break;
        case WindowKind::CommandBar: result = CommandBarProc(*this, message, wParam, lParam, &handled); break;
        default: break;
    }
    if (handled) return result;

    switch (message) {
        case WM_SETTEXT: SetText(Wide(reinterpret_cast<LPCWSTR>(lParam))); return TRUE;
        case WM_GETTEXT: {
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            if (!out || wParam == 0) return 0;
            std::wstring t = Text();
            // The size in wParam includes the closing zero: with 5, "abcdefg" is cut to "abcd" and
            // the result is 4. A size of 0 has been turned away above, or the subtraction would
            // wrap round to a huge number.
            std::size_t n = std::min(t.size(), static_cast<std::size_t>(wParam) - 1);
            std::wmemcpy(out, t.data(), n);
            out[n] = L'\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(Text().size());
        case WM_CLOSE:
            // A dialog's close box cancels it, as its cancel button would.
            if (kind == WindowKind::Dialog) Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        default: return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Creation and destruction.

WindowImpl* CreateChildWindow(LPCWSTR className, LPCWSTR text, DWORD style, const RECT& rect, WindowImpl* parent,
                              UINT id) {
    bool known = false;
    WindowKind kind = KindOf(Wide(className), style, &known);
    // Nothing has been allocated yet, so refusing here leaves nothing to undo.
    if (!known || parent == nullptr || !parent->widget) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The object is owned by no smart pointer; DestroyWindowTree deletes it.
    auto* impl = new WindowImpl(kind, id, style, parent);
    impl->text = Wide(text);
    QWidget* host = parent->widget.data();
    QWidget* widget = nullptr;
    switch (kind) {
        case WindowKind::PushButton:
        case WindowKind::CheckBox:
        case WindowKind::PushLike:
        case WindowKind::OwnerDraw: {
            auto* w = new ButtonWidget(host);
            w->impl = impl;
            // Window and widget point at each other: the widget reaches its state through impl,
            // and the window clears that pointer through link when it goes first.
            impl->link = w;
            widget = w;
            break;
        }
        case WindowKind::Static: {
            auto* w = new StaticWidget(host);
            w->impl = impl;
            impl->link = w;
            // The low two bits are the alignment: 0 left, 1 centred, 2 right.
            DWORD align = style & 0x3;
            w->setAlignment((align == SS_RIGHT ? Qt::AlignRight : align == 1 ? Qt::AlignHCenter : Qt::AlignLeft) |
                            Qt::AlignTop);
            // QLabel would otherwise guess the format and could take a text with angle brackets
            // for markup.
            w->setTextFormat(Qt::PlainText);
            w->setText(DisplayText(impl->text));
            widget = w;
            break;
        }
        case WindowKind::ListBox: {
            auto* w = new RowView(host);
            w->impl = impl;
            impl->link = w;
            w->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            w->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            w->setFrameShape((style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
            w->setLineWidth(1);
            widget = w;
            break;
        }
        case WindowKind::Edit: {
            auto* w = new EditWidget(host);
            w->impl = impl;
            impl->link = w;
            w->setLineWrapMode(QPlainTextEdit::NoWrap);
            w->setTabChangesFocus(true);
            w->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            w->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            w->setFrameShape((style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
            w->setLineWidth(1);
            w->document()->setDocumentMargin(1);
            w->setPlainText(ToQString(impl->text));
            widget = w;
            break;
        }
        case WindowKind::CommandBar: {
            auto* w = new CommandBarWidget(host);
            w->impl = impl;
            impl->link = w;
            widget = w;
            break;
        }
        // KindOf never yields Dialog, so widget has been set by the time the code below uses it.
        case WindowKind::Dialog: break;
    }
    impl->widget = widget;
    widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    widget->setEnabled((style & WS_DISABLED) == 0);
    // WS_TABSTOP allows focus by Tab and by tap. Edits and lists without it still take the focus
    // on a tap, so that they can be typed into and scrolled with keys; the rest take none.
    if (style & WS_TABSTOP) {
        widget->setFocusPolicy(Qt::StrongFocus);
    } else if (kind == WindowKind::Edit || kind == WindowKind::ListBox) {
        widget->setFocusPolicy(Qt::ClickFocus);
    } else {
        widget->setFocusPolicy(Qt::NoFocus);
    }
    widget->setVisible((style & WS_VISIBLE) != 0);
    // Registered only when the widget is complete, so whoever finds the window by its handle can
    // use it.
    Register(impl);
    return impl;
}

WindowImpl* CreateDialogWindow(CDialog* dialog) {
    const DLGTEMPLATE_TABLE& t = dialog->Template();
    auto* impl = new WindowImpl(WindowKind::Dialog, t.id, t.style, nullptr);
    impl->dialog = dialog;
    impl->band = std::max(0, t.commandBarBand);
    impl->font = DialogFont(t);
    impl->text = Wide(t.caption);

    auto* w = new DialogWidget;
    w->impl = impl;
    impl->link = w;
    impl->widget = w;
    // Set before the controls are made, because Qt hands a parent's font down to its children.
    w->setFont(impl->font);
    w->setWindowTitle(ToQString(impl->text));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU) flags |= Qt::WindowCloseButtonHint;
    w->setWindowFlags(flags);
    w->setWindowModality(Qt::ApplicationModal);

    SIZE units = BaseUnitsOf(impl->font);
    // With base units of 7 by 13, a template of 160 by 80 becomes 160 * 7 / 4 = 280 pixels wide
    // and 80 * 13 / 8 = 130 high, and the band is added to the height.
    int width = MulDiv(t.cx, units.cx, 4);
    int height = MulDiv(t.cy, units.cy, 8) + impl->band;
    w->setFixedSize(width, height);
    // The window must be registered before Attach, which copies its handle into the dialog object.
    Register(impl);
    impl->Attach(dialog);

    if ((t.exStyle & WS_EX_CAPTIONOKBTN) && impl->band > 0) {
        // The caption's OK button, which a desktop title bar lacks, at the band's right.
        auto* ok = new QToolButton(w);
        ok->setObjectName(QStringLiteral("captionOk"));
        ok->setText(QStringLiteral("ok"));
        ok->setFont(impl->font);
        ok->setFocusPolicy(Qt::NoFocus);
        // Wide enough for the label and at least six pixels wider than the band is high: a band of
        // 24 gives 30 or more. Its height of band - 3, starting at 1, keeps it clear of the line
        // on the band's last row.
        int okWidth = std::max(impl->band + 6, QFontMetrics(impl->font).horizontalAdvance(QStringLiteral("ok")) + 10);
        ok->setGeometry(width - okWidth - 1, 1, okWidth, impl->band - 3);
        HWND hwnd = impl->hwnd;
        QObject::connect(ok, &QToolButton::clicked, ok,
                         [hwnd] { ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); });
    }

    for (int i = 0; i < t.itemCount; ++i) {
        const DLGITEMTEMPLATE_ROW& row = t.items[i];
        // The controls move down by the band. The far edges are worked out from the scaled size
        // and not from scaled corners, so two controls of equal template size get equal pixel
        // sizes wherever they stand.
        RECT r{MulDiv(row.x, units.cx, 4), MulDiv(row.y, units.cy, 8) + impl->band, 0, 0};
        r.right = r.left + MulDiv(row.cx, units.cx, 4);
        r.bottom = r.top + MulDiv(row.cy, units.cy, 8);
        CreateChildWindow(row.className, row.text, row.style, r, impl, row.id);
    }
    return impl;
}

void FocusFirstTabStop(WindowImpl* dialog) {
    for (WindowImpl* child : dialog->children) {
        QWidget* w = child->widget.data();
        // Tests isHidden and not isVisible: before the dialog itself is shown its controls are not
        // visible yet, though none of them has been hidden.
        if (w && (child->style & WS_TABSTOP) && w->isEnabled() && !w->isHidden()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void DestroyWindowTree(WindowImpl* impl) {
    // A copy, since each child removes itself from the parent's list while it is destroyed.
    std::vector<WindowImpl*> kids = impl->children;
    for (WindowImpl* child : kids) DestroyWindowTree(child);
    // Sent while the handle is still registered and the program object attached, so its handler
    // can run. The children are already gone by then.
    impl->Send(WM_DESTROY);
    for (auto& [id, timer] : impl->timers) delete timer;
    impl->timers.clear();
    wl::UnregisterWindow(impl->hwnd);
    Ui().windows.erase(impl->hwnd);
    // A child's widget lives on until the event loop deletes it; with the link cleared, its
    // handlers see null and do nothing.
    if (impl->link) impl->link->impl = nullptr;
    impl->DetachObjects();
    if (impl->parent) {
        auto& siblings = impl->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), impl), siblings.end());
    }
    if (QWidget* w = impl->widget.data()) {
        if (impl->parent) {
            // The destruction may have been started from this widget's own event handler, to which
            // control still returns, so a child is hidden now and deleted later. A top-level
            // widget goes at once and takes its remaining child widgets with it.
            w->hide();
            w->deleteLater();
        } else {
            delete w;
        }
    }
    delete impl;
}

}  // namespace wl::ui
