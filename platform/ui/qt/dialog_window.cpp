// The dialog's window: a top-level widget sized from the template, the command bar band
// with the caption's OK button, and the template's controls; its close box and Escape
// go through the dialog's messages rather than Qt's own handling.
#include "platform/ui/qt/frame_pacer.h"
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>

#include <cmath>
#include <functional>

#include <algorithm>

namespace wl::ui {

namespace {

class DialogWidget final : public QDialog, public ImplLink {
public:
    DialogWidget() : QDialog(nullptr), m_pacer(this) {}

protected:
    bool event(QEvent* e) override { return m_pacer.Hold(e) || QDialog::event(e); }
    void closeEvent(QCloseEvent* e) override {
        // The close box: the dialog decides through its WM_CLOSE processing.
        e->ignore();
        if (impl) impl->Send(WM_CLOSE);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Escape leaves an open menu (the menu takes it itself) and nothing more: one
        // Escape must not end a session with the port open. The close box and the
        // caption's OK button end the dialog.
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            e->accept();
            return;
        }
        // Past QDialog's handler on purpose: it would press a default button on Enter and
        // reject on Escape behind the framework's back.
        QWidget::keyPressEvent(e);  // NOLINT(bugprone-parent-virtual-call)
    }
    void reject() override {
        if (impl) impl->Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    void paintEvent(QPaintEvent*) override {
        if (!impl || impl->band <= 0) return;
        QPainter p(this);
        int y = Zoomed(*impl, QRect(0, impl->band - 1, 1, 1)).top();
        p.fillRect(QRect(0, y, width(), std::max(1, static_cast<int>(impl->zoom))), palette().color(QPalette::Mid));
    }
    void resizeEvent(QResizeEvent* e) override {
        QDialog::resizeEvent(e);
        if (impl) LayoutDialog(*impl);
    }

private:
    FramePacer m_pacer;
};

constexpr double kMinZoom = 1.0;
constexpr double kMaxZoom = 4.0;
constexpr double kZoomStep = 0.25;
constexpr const char* kZoomProperty = "wrenlineZoom";

int Scale(int value, double zoom) { return static_cast<int>(std::lround(value * zoom)); }

QSize ZoomedSize(const QSize& size, double zoom) { return QSize(Scale(size.width(), zoom), Scale(size.height(), zoom)); }

// How far the window has grown past its 1:1 size, in 1:1 pixels.
QSize Growth(const WindowImpl& dialog) {
    if (!dialog.widget || !dialog.resizable) return QSize(0, 0);
    int width = static_cast<int>(dialog.widget->width() / dialog.zoom);
    int height = static_cast<int>(dialog.widget->height() / dialog.zoom);
    return QSize(std::max(0, width - dialog.baseSize.width()), std::max(0, height - dialog.baseSize.height()));
}

// The bottom, at 1:1, above which a control without an anchor keeps its place.
int FillBottom(const WindowImpl& dialog) {
    for (const DIALOG_ANCHOR& a : dialog.anchors) {
        if ((a.anchor & ANCHOR_GROW_HEIGHT) == 0) continue;
        for (const WindowImpl* child : dialog.children)
            if (child->id == a.id) return child->base.bottom();
    }
    return dialog.baseSize.height();
}

UINT AnchorOf(const WindowImpl& dialog, const WindowImpl& child) {
    for (const DIALOG_ANCHOR& a : dialog.anchors)
        if (a.id == child.id && child.cls != &OwnerDrawClass()) return a.anchor;
    return child.base.top() > FillBottom(dialog) ? ANCHOR_MOVE_DOWN : 0;
}

QRect Anchored(const QRect& base, UINT anchor, const QSize& growth) {
    QRect r = base;
    if (anchor & ANCHOR_MOVE_RIGHT) r.translate(growth.width(), 0);
    if (anchor & ANCHOR_MOVE_DOWN) r.translate(0, growth.height());
    if (anchor & ANCHOR_GROW_WIDTH) r.setWidth(r.width() + growth.width());
    if (anchor & ANCHOR_GROW_HEIGHT) r.setHeight(r.height() + growth.height());
    return r;
}

// The part of the screen the window may take: its screen's area less panels and docks,
// less the window system's frame round the window.
QRect RoomOnScreen(const QWidget& w) {
    const QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!screen) return {};
    QRect room = screen->availableGeometry();
    QMargins frame(w.geometry().left() - w.frameGeometry().left(), w.geometry().top() - w.frameGeometry().top(),
                   w.frameGeometry().right() - w.geometry().right(), w.frameGeometry().bottom() - w.geometry().bottom());
    return room.marginsRemoved(frame);
}

// The largest zoom of quarter steps, not above zoom, at which the dialog's least size
// fits room (1:1 when nothing larger does).
double FittingZoom(const WindowImpl& dialog, double zoom, const QRect& room) {
    if (room.isEmpty()) return zoom;
    while (zoom > kMinZoom) {
        QSize least = ZoomedSize(dialog.baseSize, zoom);
        if (least.width() <= room.width() && least.height() <= room.height()) break;
        zoom -= kZoomStep;
    }
    return std::max(zoom, kMinZoom);
}

// Moves the window, as little as it takes, so that it lies within room.
void KeepWithin(QWidget& w, const QRect& room) {
    if (room.isEmpty()) return;
    QRect r = w.geometry();
    int x = std::clamp(r.left(), room.left(), std::max(room.left(), room.right() - r.width() + 1));
    int y = std::clamp(r.top(), room.top(), std::max(room.top(), room.bottom() - r.height() + 1));
    if (x != r.left() || y != r.top()) w.move(w.pos() + QPoint(x - r.left(), y - r.top()));
}

void SetZoomOf(WindowImpl& dialog, double zoom) {
    QWidget* w = dialog.widget.data();
    if (!w) return;
    // A zoom never takes the window past the screen: it grows only as far as it fits,
    // and a step it would not fit at is not taken.
    const QRect room = RoomOnScreen(*w);
    zoom = FittingZoom(dialog, std::clamp(zoom, kMinZoom, kMaxZoom), room);
    QSize growth = Growth(dialog);
    dialog.zoom = zoom;
    // Windows beside the dialog follow its zoom through this property.
    w->setProperty(kZoomProperty, zoom);
    QFont font = dialog.font;
    font.setPixelSize(std::max(1, Scale(dialog.font.pixelSize(), zoom)));
    w->setFont(font);
    // Widgets that were given the dialog's font keep their own copy: they get the new one.
    for (QWidget* child : w->findChildren<QWidget*>()) child->setFont(font);
    QSize least = ZoomedSize(dialog.baseSize, zoom);
    if (dialog.resizable) {
        w->setMinimumSize(least);
        QSize size = ZoomedSize(dialog.baseSize + growth, zoom);
        if (!room.isEmpty()) size = size.boundedTo(room.size()).expandedTo(least);
        w->resize(size);
    } else {
        w->setFixedSize(least);
    }
    KeepWithin(*w, room);
    LayoutDialog(dialog);
}

void AddZoomKeys(WindowImpl& dialog) {
    QWidget* w = dialog.widget.data();
    HWND hwnd = dialog.hwnd;
    double start = dialog.zoom;
    struct SKey {
        QKeySequence keys;
        std::function<double(double)> next;
    };
    const SKey keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), [](double z) { return z + kZoomStep; }},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), [](double z) { return z + kZoomStep; }},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), [](double z) { return z - kZoomStep; }},
        {QKeySequence(Qt::CTRL | Qt::Key_0), [start](double) { return start; }},
    };
    for (const SKey& key : keys) {
        auto* shortcut = new QShortcut(key.keys, w);
        shortcut->setContext(Qt::WindowShortcut);
        auto next = key.next;
        QObject::connect(shortcut, &QShortcut::activated, shortcut, [hwnd, next] {
            if (WindowImpl* impl = FindImpl(hwnd)) SetZoomOf(*impl, next(impl->zoom));
        });
    }
}

class Dialog final : public WindowClass {
public:
    const char* Name() const override { return "dialog"; }

    QWidget* CreateWidget(WindowImpl& w, QWidget*) const override {
        auto* widget = new DialogWidget;
        widget->impl = &w;
        w.link = widget;
        return widget;
    }

    LRESULT DefaultProc(WindowImpl& w, UINT message, WPARAM, LPARAM, bool* handled) const override {
        *handled = message == WM_CLOSE;
        // The close box cancels the dialog, as its cancel button would.
        if (*handled) w.Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }

    void ShowText(WindowImpl& w) const override {
        if (w.widget) w.widget->setWindowTitle(ToQString(w.text));
    }
};

// The caption's OK button, which a desktop title bar lacks, at the band's right end.
void AddCaptionOk(WindowImpl& impl, int width) {
    QWidget* w = impl.widget.data();
    auto* ok = new QToolButton(w);
    ok->setObjectName(QStringLiteral("captionOk"));
    ok->setText(QStringLiteral("ok"));
    ok->setFont(impl.font);
    ok->setFocusPolicy(Qt::NoFocus);
    int okWidth = std::max(impl.band + 6, QFontMetrics(impl.font).horizontalAdvance(QStringLiteral("ok")) + 10);
    impl.okBase = QRect(width - okWidth - 1, 1, okWidth, impl.band - 3);
    ok->setGeometry(impl.okBase);
    HWND hwnd = impl.hwnd;
    QObject::connect(ok, &QToolButton::clicked, ok,
                     [hwnd] { ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); });
}

}  // namespace

const WindowClass& DialogClass() {
    static const Dialog instance;
    return instance;
}

WindowImpl* CreateDialogWindow(CDialog* dialog) {
    const DLGTEMPLATE_TABLE& t = dialog->Template();
    auto* impl = new WindowImpl(DialogClass(), t.id, t.style, nullptr);
    impl->dialog = dialog;
    impl->band = std::max(0, t.commandBarBand);
    impl->font = DialogFont(t);
    impl->text = WideOf(t.caption);

    QWidget* w = DialogClass().CreateWidget(*impl, nullptr);
    impl->widget = w;
    w->setFont(impl->font);
    w->setWindowTitle(ToQString(impl->text));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU) flags |= Qt::WindowCloseButtonHint;
    w->setWindowFlags(flags);
    w->setWindowModality(Qt::ApplicationModal);

    SIZE units = BaseUnitsOf(impl->font);
    int width = MulDiv(t.cx, units.cx, 4);
    int height = MulDiv(t.cy, units.cy, 8) + impl->band;
    impl->baseSize = QSize(width, height);
    w->setFixedSize(width, height);
    RegisterImpl(impl);
    impl->Attach(dialog);

    if ((t.exStyle & WS_EX_CAPTIONOKBTN) && impl->band > 0) AddCaptionOk(*impl, width);

    for (int i = 0; i < t.itemCount; ++i) {
        const DLGITEMTEMPLATE_ROW& row = t.items[i];
        RECT r{MulDiv(row.x, units.cx, 4), MulDiv(row.y, units.cy, 8) + impl->band, 0, 0};
        r.right = r.left + MulDiv(row.cx, units.cx, 4);
        r.bottom = r.top + MulDiv(row.cy, units.cy, 8);
        CreateChildWindow(row.className, row.text, row.style, r, impl, row.id);
    }
    return impl;
}

void GrowDialog(WindowImpl& dialog, int delta) {
    dialog.baseSize.setHeight(dialog.baseSize.height() + delta);
    SetZoomOf(dialog, dialog.zoom);
}

QRect Zoomed(const WindowImpl& dialog, const QRect& logical) {
    if (dialog.zoom == 1.0) return logical;
    // Edges, not sizes, are scaled, so that neighbours stay neighbours.
    int left = Scale(logical.left(), dialog.zoom);
    int top = Scale(logical.top(), dialog.zoom);
    int right = Scale(logical.left() + logical.width(), dialog.zoom);
    int bottom = Scale(logical.top() + logical.height(), dialog.zoom);
    return QRect(left, top, right - left, bottom - top);
}

void LayoutChild(WindowImpl& child) {
    QWidget* w = child.widget.data();
    WindowImpl* dialog = child.parent;
    if (!w || !dialog) return;
    QRect base = Anchored(child.base, AnchorOf(*dialog, child), Growth(*dialog));
    QRect r = Zoomed(*dialog, base);
    // A row of small owner-drawn cells: each is as large as every other at any zoom (its
    // size scaled and cut to whole pixels), so a row does not alternate 7 and 8 pixels;
    // their places still follow the scaled edges.
    if (child.cls == &OwnerDrawClass() && dialog->zoom != 1.0) {
        r.setSize(QSize(static_cast<int>(base.width() * dialog->zoom), static_cast<int>(base.height() * dialog->zoom)));
    }
    w->setGeometry(r);
}

void LayoutDialog(WindowImpl& dialog) {
    for (WindowImpl* child : dialog.children) LayoutChild(*child);
    QWidget* w = dialog.widget.data();
    if (!w) return;
    if (auto* ok = w->findChild<QWidget*>(QStringLiteral("captionOk")))
        ok->setGeometry(Zoomed(dialog, dialog.okBase.translated(Growth(dialog).width(), 0)));
}

double DesktopFontZoom() {
    QFontInfo desktop(QApplication::font());
    double ratio = desktop.pixelSize() / static_cast<double>(MulDiv(8, 96, 72));
    return std::clamp(std::ceil(ratio / kZoomStep) * kZoomStep, kMinZoom, kMaxZoom);
}

void ZoomDialogsToDesktopFont() { Ui().zoomToDesktop = true; }

}  // namespace wl::ui

using wl::ui::WindowImpl;

void CDialog::SetAnchors(const DIALOG_ANCHOR* anchors, int count) {
    wl::ui::CallOnUiThread([&] {
        WindowImpl* impl = wl::ui::FindImpl(GetSafeHwnd());
        if (!impl || !impl->widget || impl->resizable) return;
        impl->anchors.assign(anchors, anchors + std::max(0, count));
        impl->resizable = true;
        QWidget* w = impl->widget.data();
        w->setWindowFlags(w->windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        double zoom = wl::ui::Ui().zoomToDesktop ? wl::ui::DesktopFontZoom() : impl->zoom;
        wl::ui::SetZoomOf(*impl, zoom);
        wl::ui::AddZoomKeys(*impl);
    });
}

void CDialog::SetZoom(double zoom) {
    wl::ui::CallOnUiThread([&] {
        if (WindowImpl* impl = wl::ui::FindImpl(GetSafeHwnd())) wl::ui::SetZoomOf(*impl, zoom);
    });
}

double CDialog::GetZoom() const {
    double zoom = 1.0;
    wl::ui::CallOnUiThread([&] {
        if (WindowImpl* impl = wl::ui::FindImpl(GetSafeHwnd())) zoom = impl->zoom;
    });
    return zoom;
}
