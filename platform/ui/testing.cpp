/*
 * Lets a test start the user interface without a display, act on it as a user would and read back
 * what it shows. Callers name windows by handle; the helpers look up the WindowImpl or its widget
 * on each call and mostly return an empty or false result when there is none. Input is made as Qt
 * events, sent at once or posted, and pending events are then usually run so that the effects are
 * in place on return. Popup menus run their own loop, so a timer set beforehand does the choosing
 * from inside it. One of the start functions has to run before the rest.
 */
#include "platform/ui/testing.h"

#include "platform/core/kernel.h"
#include "platform/ui/app.h"
#include "platform/ui/qt/button.h"
#include "platform/ui/qt/frame_pacer.h"
#include "platform/ui/qt/list_view.h"
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QTest>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QTemporaryFile>
#include <QTimer>
#include <QMouseEvent>
#include <QFontInfo>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStyleHints>
#include <QToolButton>

#include <cstdlib>
#include <cstring>
#include <string>

namespace wl::ui::testing {

namespace {

// Null both for an unknown handle and for a window whose widget is already gone, since the
// QPointer clears itself.
QWidget* WidgetOf(HWND hwnd) {
    WindowImpl* impl = FindImpl(hwnd);
    return impl ? impl->widget.data() : nullptr;
}

// A move is caused by no button, so down shows just in the buttons held. The event is on the heap
// and belongs to the caller.
QMouseEvent* PenEvent(QWidget* w, QEvent::Type type, POINT point, bool down) {
    QPointF local(point.x, point.y);
    QPointF global = w->mapToGlobal(local);
    Qt::MouseButton button = (type == QEvent::MouseMove) ? Qt::NoButton : Qt::LeftButton;
    Qt::MouseButtons buttons = down ? Qt::LeftButton : Qt::NoButton;
    return new QMouseEvent(type, local, local, global, button, buttons, Qt::NoModifier);
}

void Send(QWidget* w, QEvent::Type type, POINT point, bool down) {
    QMouseEvent* e = PenEvent(w, type, point, down);
    // sendEvent delivers before it returns and leaves the event with the sender, hence the delete.
    QCoreApplication::sendEvent(w, e);
    delete e;
}

void Post(QWidget* w, QEvent::Type type, POINT point, bool down) {
    // postEvent takes the event over and deletes it after delivery, so it must come from the heap
    // and is not deleted here.
    QCoreApplication::postEvent(w, PenEvent(w, type, point, down));
}

}  // namespace

namespace {

void StartOn(const std::string& platform) {
    // Qt reads this variable when the application object is made, so it is set before
    // StartUiThread; the 1 replaces a value already in the environment.
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    static char name[] = "wrenline-test";
    char* argv[] = {name, nullptr};
    StartUiThread(1, argv);
}

}  // namespace

void StartOffscreen() { StartOn("offscreen"); }

void StartOffscreenScreen(int width, int height) {
    // The offscreen platform reads its screens from a file, once, as it starts.
    static QTemporaryFile config;
    // Without a file to describe the screen, the tests still run, on the platform's default
    // screen.
    if (!config.open()) return StartOffscreen();
    const std::string screens = "{\"screens\": [{\"name\": \"desktop\", \"x\": 0, \"y\": 0, \"width\": " +
                                std::to_string(width) + ", \"height\": " + std::to_string(height) +
                                ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
    config.write(screens.data(), static_cast<qint64>(screens.size()));
    // Moves the text out of the object's buffer into the file, which Qt opens by name while this
    // object still holds it open. Being static, config also keeps the file from being removed
    // before that.
    config.flush();
    StartOn("offscreen:configfile=" + config.fileName().toStdString());
}

bool RunEventsUntil(const std::function<bool()>& done, int boundMs) {
    QElapsedTimer clock;
    clock.start();
    // The timed form of processEvents returns at once when nothing is pending, which
    // would keep a processor busy while a test waits; the untimed form sleeps until an
    // event comes, and this timer makes sure one comes often enough to look at done().
    QTimer tick;
    tick.start(5);
    while (!done()) {
        // Past the bound, done() is asked once more, since the condition may have come true after
        // the loop's check. A slow event handler can make the wait longer than boundMs.
        if (clock.elapsed() > boundMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void RunPendingEvents() {
    // Delivers what is posted, then takes one pass over the remaining events and returns without
    // waiting for more.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Lasts until the next Tap or TapAndHold, each of which sets its own interval.
void SetPressAndHoldInterval(int ms) { QGuiApplication::styleHints()->setMousePressAndHoldInterval(ms); }

void Tap(HWND control, POINT point) {
    QWidget* w = WidgetOf(control);
    if (!w) return;
    // Ten minutes, so that a slow machine cannot turn the tap into a hold.
    QGuiApplication::styleHints()->setMousePressAndHoldInterval(600000);
    // The lift is queued first, so the recogniser finds it while it follows the pen.
    Post(w, QEvent::MouseButtonRelease, point, false);
    Send(w, QEvent::MouseButtonPress, point, true);
    RunPendingEvents();
}

void TapAndHold(HWND control, POINT point) {
    QWidget* w = WidgetOf(control);
    if (!w) return;
    // One millisecond, and no lift is queued before the press as Tap does, so the pen is still
    // down when the hold time runs out.
    QGuiApplication::styleHints()->setMousePressAndHoldInterval(1);
    Send(w, QEvent::MouseButtonPress, point, true);
    RunPendingEvents();
    // Looked up again because what the hold set off may have destroyed the control; the lift then
    // has no receiver and is dropped.
    if (QWidget* still = WidgetOf(control)) Send(still, QEvent::MouseButtonRelease, point, false);
    RunPendingEvents();
}

void Click(HWND control) {
    QWidget* w = WidgetOf(control);
    if (!w) return;
    POINT centre{w->width() / 2, w->height() / 2};
    Tap(control, centre);
}

void DoubleTap(HWND control, POINT point) {
    QWidget* w = WidgetOf(control);
    if (!w) return;
    Tap(control, point);
    // The first tap may have closed the window, so the widget is fetched afresh. Qt reports a
    // double click as press, release, double click, release: Tap gives the first two and the lines
    // below the others, again with the lift queued first.
    if (!(w = WidgetOf(control))) return;
    Post(w, QEvent::MouseButtonRelease, point, false);
    Send(w, QEvent::MouseButtonDblClick, point, true);
    RunPendingEvents();
}

// With down false this is a hover: the move carries no held button.
void MovePen(HWND control, POINT point, bool down) {
    if (QWidget* w = WidgetOf(control)) Send(w, QEvent::MouseMove, point, down);
}

void TypeText(HWND control, const std::wstring& text) {
    QWidget* w = WidgetOf(control);
    if (!w) return;
    w->setFocus(Qt::OtherFocusReason);
    for (wchar_t c : text) {
        QString key = ToQString(std::wstring(1, c));
        // Qt's key codes for printable ASCII are those of the capitals, so 'a' (0x61) is sent as
        // 0x41, Key_A, while the event's text keeps the small letter. From 0x80 on the code is
        // Key_unknown and the text alone tells the character.
        int code = c == L'\r' ? static_cast<int>(Qt::Key_Return)
                                : (c < 0x80 ? static_cast<int>(QChar(c).toUpper().unicode()) : static_cast<int>(Qt::Key_unknown));
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, key);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, key);
        QCoreApplication::sendEvent(w, &press);
        QCoreApplication::sendEvent(w, &release);
    }
    RunPendingEvents();
}

namespace {

QToolButton* BarButton(HWND bar, int index) {
    QWidget* w = WidgetOf(bar);
    // The index counts layout items, so one that holds something other than a tool button gives
    // null, as an index out of range does.
    if (!w || !w->layout() || index < 0 || index >= w->layout()->count()) return nullptr;
    QLayoutItem* item = w->layout()->itemAt(index);
    return item ? qobject_cast<QToolButton*>(item->widget()) : nullptr;
}

RECT GlobalRect(const QWidget* w) {
    QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return RECT{origin.x(), origin.y(), origin.x() + w->width(), origin.y() + w->height()};
}

}  // namespace

namespace {

// Runs open, which shows a popup menu and runs its loop; from inside that loop, choose
// sees the menu and picks an item (its index) or none (-1). Returns whether a menu opened.
bool WithPopupMenu(const std::function<void()>& open, const std::function<int(QMenu&)>& choose) {
    bool shown = false;
    QTimer look;
    // Fires once, at the first turn of an event loop. open() is expected to block in the menu's
    // own loop, so that is where the timer finds the menu; code after open() would run too late to
    // choose.
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        shown = true;
        // Separators are actions too and keep their place in the list, so a pick counts them, in
        // step with what ItemsOf returns.
        QList<QAction*> actions = menu->actions();
        int pick = choose(*menu);
        if (pick < 0 || pick >= actions.size()) {
            // The menu has to be closed here, or its loop would go on and open() would not return.
            menu->close();
            return;
        }
        // Return triggers the active item, so the pick is made active first. The choice takes the
        // path of a user's key press.
        menu->setActiveAction(actions[pick]);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &enter);
    });
    look.start(0);
    open();
    // If open() showed no menu, the timer may still be waiting. It is stopped before events run,
    // so that it cannot act on a popup that appears later.
    look.stop();
    RunPendingEvents();
    return shown;
}

std::vector<std::wstring> ItemsOf(const QMenu& menu) {
    std::vector<std::wstring> items;
    // One entry for each action, separators included, so a position here is the index
    // WithPopupMenu expects.
    for (QAction* a : menu.actions()) items.push_back(FromQString(a->text()));
    return items;
}

// Finds the button by its exact text, at any depth under the status line; the first match wins.
QToolButton* StatusButton(HWND status, const std::wstring& text) {
    QWidget* w = WidgetOf(status);
    if (!w) return nullptr;
    for (QToolButton* b : w->findChildren<QToolButton*>())
        if (FromQString(b->text()) == text) return b;
    return nullptr;
}

}  // namespace

bool TapBarButton(HWND bar, int index, const std::function<int(const ShownMenu&)>& choose) {
    QToolButton* button = BarButton(bar, index);
    if (!button) return false;
    // click() does nothing on a disabled button, so no menu opens and the result is false.
    return WithPopupMenu([&] { button->click(); },
                         [&](QMenu& menu) {
                             // Taken while the menu is on the screen, so a test can check where it
                             // lies against its button and the free area of the screen.
                             QRect g = menu.geometry();
                             QRect room = menu.screen()->availableGeometry();
                             ShownMenu info{GlobalRect(button),
                                            RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()},
                                            ItemsOf(menu),
                                            RECT{room.left(), room.top(), room.left() + room.width(),
                                                 room.top() + room.height()}};
                             return choose(info);
                         });
}

bool OpenContextMenu(HWND control, const std::function<int(const std::vector<std::wstring>&)>& choose) {
    QWidget* w = WidgetOf(control);
    if (!w) return false;
    return WithPopupMenu(
        [&] {
            // As the menu key does: at the widget's centre, from the keyboard.
            QPoint centre = w->rect().center();
            QContextMenuEvent e(QContextMenuEvent::Keyboard, centre, w->mapToGlobal(centre));
            QCoreApplication::sendEvent(w, &e);
        },
        [&](QMenu& menu) { return choose(ItemsOf(menu)); });
}

bool OpenContextMenuWithKeys(HWND control, const std::wstring& keys,
                             const std::function<int(const std::vector<std::wstring>&)>& choose) {
    QWidget* w = WidgetOf(control);
    if (!w) return false;
    QWidget* window = w->window();
    // Qt gives keys to shortcuts according to the active window and the focus, so both are set
    // before the keys are sent.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    w->setFocus(Qt::OtherFocusReason);
    return WithPopupMenu(
        [&] { QTest::keySequence(w, QKeySequence(ToQString(keys), QKeySequence::PortableText)); },
        [&](QMenu& menu) { return choose(ItemsOf(menu)); });
}

bool OpenStatusLineMenu(HWND status, const std::wstring& text,
                        const std::function<int(const std::vector<std::wstring>&)>& choose) {
    QToolButton* button = StatusButton(status, text);
    if (!button) return false;
    return WithPopupMenu([&] { button->click(); }, [&](QMenu& menu) { return choose(ItemsOf(menu)); });
}

std::vector<std::wstring> StatusLineButtons(HWND status) {
    std::vector<std::wstring> names;
    if (QWidget* w = WidgetOf(status))
        for (QToolButton* b : w->findChildren<QToolButton*>()) names.push_back(FromQString(b->text()));
    return names;
}

bool ClickStatusLineButton(HWND status, const std::wstring& text) {
    QToolButton* button = StatusButton(status, text);
    if (!button) return false;
    // Meant for a button that opens no menu: no timer is set here, so nothing would end a popup's
    // loop and the call would not return.
    button->click();
    RunPendingEvents();
    return true;
}

void PressKeys(HWND hwnd, const std::wstring& keys) {
    QWidget* w = WidgetOf(hwnd);
    if (!w) return;
    QWidget* window = w->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    // The keys go to the top-level window, not to the widget with the focus: this is for
    // shortcuts. PressKeysToFocus is for keys a control handles itself.
    QTest::keySequence(window, QKeySequence(ToQString(keys), QKeySequence::PortableText));
    RunPendingEvents();
}

void PressKeysToFocus(HWND hwnd, const std::wstring& keys) {
    QWidget* w = WidgetOf(hwnd);
    if (!w) return;
    QWidget* window = w->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QKeySequence sequence(ToQString(keys), QKeySequence::PortableText);
    for (int i = 0; i < sequence.count(); ++i) {
        // Asked again for each key, as the one before may have moved the focus: in "Tab, Space"
        // the space goes to the control that Tab reached. With no focus, or focus in another
        // window, the key goes to the top-level window.
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != window) target = window;
        QKeyCombination key = sequence[i];
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
    }
    RunPendingEvents();
}

namespace {
// A RECT's right and bottom lie just past the area, while QRect::right() is the last column
// inside: left 10 and width 100 give 110 here, where right() would be 109.
RECT RectOf(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
}  // namespace

// The frame of the whole top-level window, title bar included, even when hwnd is a control in it.
RECT WindowFrame(HWND hwnd) {
    QWidget* w = WidgetOf(hwnd);
    return w ? RectOf(w->window()->frameGeometry()) : RECT{};
}

RECT ScreenRoom(HWND hwnd) {
    QWidget* w = WidgetOf(hwnd);
    const QScreen* screen = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? RectOf(screen->availableGeometry()) : RECT{};
}

HWND FocusedWindow() {
    QWidget* focus = QApplication::focusWidget();
    // The null check on focus matters: a window whose widget is gone also holds null and would
    // otherwise match when nothing has the focus. Focus on an inner widget that is not itself a
    // window's widget gives null.
    for (const auto& [hwnd, impl] : Ui().windows)
        if (impl->widget.data() == focus && focus) return hwnd;
    return nullptr;
}

bool IsBarButtonEnabled(HWND bar, int index) {
    QToolButton* button = BarButton(bar, index);
    return button && button->isEnabled();
}

void WatchList(HWND list, std::function<void()> changed) {
    WindowImpl* impl = FindImpl(list);
    if (!impl) return;
    // There is one place for a callback, so a new one replaces the last. A window that is not a
    // list is left alone.
    if (auto* view = dynamic_cast<RowView*>(impl->widget.data())) view->Model()->m_fnChanged = std::move(changed);
}

void WatchListPaints(HWND list, std::function<void(int, int)> painted) {
    WindowImpl* impl = FindImpl(list);
    if (!impl) return;
    if (auto* view = dynamic_cast<RowView*>(impl->widget.data())) view->m_fnPainted = std::move(painted);
}

void ScrollListTo(HWND list, int row) {
    WindowImpl* impl = FindImpl(list);
    if (!impl) return;
    if (auto* view = dynamic_cast<RowView*>(impl->widget.data()))
        view->scrollTo(view->Model()->index(row), QAbstractItemView::PositionAtTop);
}

void ClickCloseBox(HWND dialog) {
    if (QWidget* w = WidgetOf(dialog)) {
        QCloseEvent e;
        // Delivers the event straight to the dialog's widget, which decides what closing means;
        // whether the event was accepted is not looked at.
        QCoreApplication::sendEvent(w, &e);
    }
}

void ClickCaptionOk(HWND dialog) {
    // The button is known by its object name, so the name given where the caption is built must
    // stay the same as this one.
    if (QWidget* w = WidgetOf(dialog))
        if (auto* ok = w->findChild<QToolButton*>(QStringLiteral("captionOk"))) ok->click();
}

void OnModalDialogShown(std::function<void(CDialog*)> observer) { Ui().modalObserver = std::move(observer); }

bool HasTimer(HWND hwnd, UINT_PTR id) {
    WindowImpl* impl = FindImpl(hwnd);
    return impl != nullptr && impl->timers.count(id) != 0;
}

int InvalidateCount(HWND hwnd) {
    WindowImpl* impl = FindImpl(hwnd);
    // -1 tells an unknown window from one that was not invalidated yet, which gives 0.
    return impl ? impl->invalidations : -1;
}

int PaintCount(HWND hwnd) {
    WindowImpl* impl = FindImpl(hwnd);
    return impl ? impl->paints : -1;
}

void FlushPaints(HWND hwnd) {
    if (QWidget* w = WidgetOf(hwnd)) {
        // Pending events come first, so that the paint shows their effects. repaint() then draws
        // before it returns, where update() would just ask for a paint, and now stays in force
        // until the block ends.
        RunPendingEvents();
        ImmediatePaint now;
        w->window()->repaint();
    }
}

// The upper limit is applied last. With limits 200x100 and 400x400, a request for 100x500 becomes
// 200x500 and then 200x400.
void ResizeWindow(HWND hwnd, int width, int height) {
    if (QWidget* w = WidgetOf(hwnd)) {
        // As a window manager does: the size asked for, within the window's limits.
        w->resize(QSize(width, height).expandedTo(w->minimumSize()).boundedTo(w->maximumSize()));
        RunPendingEvents();
    }
}

RECT ChildRect(HWND control) {
    QWidget* w = WidgetOf(control);
    if (!w) return RECT{0, 0, 0, 0};
    // Relative to the parent widget and as now laid out, so it includes the dialog's growth and
    // zoom, unlike the window's base rectangle.
    QRect g = w->geometry();
    return RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

std::string KindOf(HWND hwnd) {
    WindowImpl* impl = FindImpl(hwnd);
    if (!impl) return {};
    return impl->cls->Name();
}

bool HasFocus(HWND hwnd) {
    // The focus the window holds, which it gives the widget whenever it is active.
    QWidget* w = WidgetOf(hwnd);
    return w && w->window()->focusWidget() == w;
}

std::wstring ShownText(HWND hwnd) {
    WindowImpl* impl = FindImpl(hwnd);
    if (!impl || !impl->widget) return {};
    // The kinds are tried from the most direct: a label's own text, the label inside a status
    // line, a list's rows. What is left falls through to the window's stored text.
    if (auto* label = qobject_cast<QLabel*>(impl->widget.data())) return FromQString(label->text());
    // A status line: its lines as its label shows them.
    if (std::strcmp(impl->cls->Name(), "statusline") == 0) {
        if (auto* label = impl->widget->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            return FromQString(label->text());
    }
    if (auto* list = dynamic_cast<RowView*>(impl->widget.data())) {
        std::wstring rows;
        ListModel* model = list->Model();
        for (int i = 0; i < model->rowCount(); ++i) {
            // The line break goes between rows, not after the last, so three rows give two breaks.
            // An empty list and a list of one empty row both give an empty string.
            if (i) rows += L'\n';
            rows += FromQString(model->data(model->index(i), Qt::DisplayRole).toString());
        }
        return rows;
    }
    // Read from the window, not the widget, with control characters turned into their pictures.
    return FromQString(DisplayText(impl->text));
}

std::wstring LabelFace(HWND control) {
    WindowImpl* impl = FindImpl(control);
    const auto* button = impl ? dynamic_cast<const ButtonClass*>(impl->cls) : nullptr;
    if (!button || !impl->widget) return {};
    QFont font = button->LabelFont(*impl);
    // QFontInfo tells the family Qt really found, which can differ from the one the font asks for.
    QFontInfo shown(font);
    // AnyStretch is 0 and would pass the test for below 100, so it is ruled out first. A stretch
    // of 75 adds " condensed"; 100 adds nothing.
    return FromQString(shown.family()) + (font.stretch() != QFont::AnyStretch && font.stretch() < 100 ? L" condensed" : L"");
}

std::wstring ToolTipOf(HWND hwnd) {
    QWidget* w = WidgetOf(hwnd);
    return w ? FromQString(w->toolTip()) : std::wstring();
}

bool TextFits(HWND control) {
    WindowImpl* impl = FindImpl(control);
    return impl && LabelFits(*impl);
}

COLORREF PixelAt(HWND hwnd, int x, int y) {
    QWidget* w = WidgetOf(hwnd);
    // RGB() leaves the top byte zero, so this value cannot be mistaken for a colour.
    if (!w) return 0xFFFFFFFFu;
    RunPendingEvents();
    QImage image = w->grab().toImage();
    // x and y are in the widget's own pixels, but the image is in device pixels: at a ratio of 2,
    // x = 10 reads column 20.
    qreal ratio = image.devicePixelRatio();
    QColor c = image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
    return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

std::vector<COLORREF> ListRowPixels(HWND list, int row) {
    WindowImpl* impl = FindImpl(list);
    auto* view = impl ? dynamic_cast<RowView*>(impl->widget.data()) : nullptr;
    if (!view) return {};
    RunPendingEvents();
    // Cut to the visible area: a row partly scrolled out gives just the part in view, and one
    // wholly out of view, or a row that does not exist, gives an empty result.
    QRect r = view->visualRect(view->Model()->index(row)) & view->viewport()->rect();
    if (r.isEmpty()) return {};
    QImage image = view->viewport()->grab(r).toImage();
    std::vector<COLORREF> pixels;
    // Row by row from the top left, in device pixels: in an image 100 wide, the pixel at x = 5, y
    // = 2 is entry 205.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            pixels.push_back(RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue())));
        }
    return pixels;
}

bool SaveScreenshot(HWND hwnd, const std::string& path) {
    QWidget* w = WidgetOf(hwnd);
    if (!w) return false;
    RunPendingEvents();
    return w->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace wl::ui::testing

namespace wl::ui::testing {

namespace {

struct RoleName {
    QAccessible::Role role;
    const char* name;
};

constexpr RoleName kRoleNames[] = {
    {QAccessible::CheckBox, "check box"}, {QAccessible::Button, "push button"},
    {QAccessible::StaticText, "label"},   {QAccessible::List, "list"},
    {QAccessible::ListItem, "list item"}, {QAccessible::ToolBar, "tool bar"},
    {QAccessible::StatusBar, "status bar"}, {QAccessible::MenuItem, "menu item"},
    {QAccessible::EditableText, "text"},  {QAccessible::Dialog, "dialog"},
    {QAccessible::ButtonMenu, "button menu"}, {QAccessible::PopupMenu, "menu"},
    {QAccessible::Client, "filler"},
};

std::string NameOfRole(QAccessible::Role role) {
    for (const RoleName& row : kRoleNames)
        if (row.role == role) return row.name;
    // A role missing from the table still gives a distinct text with its number, so a failed
    // comparison shows which role it was.
    return "role " + std::to_string(static_cast<int>(role));
}

AccessibleView ViewOf(QAccessibleInterface* iface) {
    AccessibleView view;
    // InterfaceOf passes null for an unknown window or child; found is set after this check, so
    // the caller can tell that from an object with empty texts.
    if (!iface || !iface->isValid()) return view;
    view.found = true;
    view.role = NameOfRole(iface->role());
    view.name = FromQString(iface->text(QAccessible::Name));
    view.description = FromQString(iface->text(QAccessible::Description));
    QAccessible::State s = iface->state();
    view.checkable = s.checkable;
    view.checked = s.checked;
    view.disabled = s.disabled;
    view.readOnly = s.readOnly;
    view.focusable = s.focusable;
    if (QAccessibleActionInterface* actions = iface->actionInterface())
        for (const QString& a : actions->actionNames()) view.actions.push_back(a.toStdString());
    view.children = iface->childCount();
    // The relation says what the other object is to this one: Label means that it labels this one,
    // so its name goes to labelledBy, and otherwise to labelFor.
    for (const auto& [other, relation] : iface->relations(QAccessible::Label | QAccessible::Labelled)) {
        std::wstring name = FromQString(other->text(QAccessible::Name));
        (relation == QAccessible::Label ? view.labelledBy : view.labelFor).push_back(name);
    }
    return view;
}

QAccessibleInterface* InterfaceOf(HWND hwnd, int child) {
    QWidget* w = WidgetOf(hwnd);
    QAccessibleInterface* iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    // A negative child means the widget's own interface; from 0 on it picks one of its accessible
    // children, such as a row.
    if (iface && child >= 0) iface = iface->child(child);
    return iface;
}

}  // namespace

AccessibleView Accessible(HWND hwnd) { return ViewOf(InterfaceOf(hwnd, -1)); }

AccessibleView AccessibleChild(HWND hwnd, int index) { return ViewOf(InterfaceOf(hwnd, index)); }

bool DoAccessibleAction(HWND hwnd, const std::string& action, int child) {
    QAccessibleInterface* iface = InterfaceOf(hwnd, child);
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    QString name = QString::fromStdString(action);
    // doAction reports nothing back, so the name is checked first. True means that the action was
    // offered and asked for, not that it had an effect.
    if (!actions || !actions->actionNames().contains(name)) return false;
    actions->doAction(name);
    RunPendingEvents();
    return true;
}

std::vector<AccessibleView> AccessibleMenuOf(HWND bar, int index) {
    std::vector<AccessibleView> items;
    TapBarButton(bar, index, [&](const ShownMenu&) {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAccessibleInterface* iface = menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
        // The views are copied while the menu is open, because its interfaces do not outlive it.
        for (int i = 0; iface && i < iface->childCount(); ++i) items.push_back(ViewOf(iface->child(i)));
        // Picks nothing, so the menu closes without running a command. If no menu opens, this
        // function is not called and the result stays empty.
        return -1;
    });
    return items;
}

}  // namespace wl::ui::testing
