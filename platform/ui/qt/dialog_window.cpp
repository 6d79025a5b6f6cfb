// The dialog's window: a top-level widget sized from the template, the command bar band
// with the caption's OK button, and the template's controls; its close box and Escape
// go through the dialog's messages rather than Qt's own handling.
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace wl::ui {

namespace {

class DialogWidget final : public QDialog, public ImplLink {
public:
    DialogWidget() : QDialog(nullptr) {}

protected:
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
        p.fillRect(QRect(0, impl->band - 1, width(), 1), palette().color(QPalette::Mid));
    }
};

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
    ok->setGeometry(width - okWidth - 1, 1, okWidth, impl.band - 3);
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
    QWidget* w = dialog.widget.data();
    if (!w) return;
    w->setFixedSize(w->width(), w->height() + delta);
}

}  // namespace wl::ui
