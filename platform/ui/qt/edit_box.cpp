// The edit box (the transmit line): plain text without wrapping. A multi-line box reads
// and writes "\r\n" between its lines, and Enter breaks a line only where the style asks
// for it (ES_WANTRETURN on a multi-line box).
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

namespace wl::ui {

namespace {

// Couples a Qt plain-text widget to the framework's window record. CreateWidget links the two both
// ways, so the key handler can read the record's style. From then on the text lives in two forms:
// the record's, and the widget's, where a bare "\n" parts the lines. ShowText converts towards the
// widget and Text converts back.
class EditWidget final : public QPlainTextEdit, public ImplLink {
public:
    explicit EditWidget(QWidget* parent) : QPlainTextEdit(parent) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        // An ignored key event passes on to the parent widget, so Enter is left to the window
        // around the box; with impl null the editor handles it.
        if (enter && impl && ((impl->style & ES_WANTRETURN) == 0 || (impl->style & ES_MULTILINE) == 0)) {
            e->ignore();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
};

class EditBox final : public WindowClass {
public:
    const char* Name() const override { return "edit"; }
    Qt::FocusPolicy FocusWithoutTabStop() const override { return Qt::ClickFocus; }

    QWidget* CreateWidget(WindowImpl& w, QWidget* host) const override {
        auto* widget = new EditWidget(host);
        widget->impl = &w;
        w.link = widget;
        widget->setLineWrapMode(QPlainTextEdit::NoWrap);
        widget->setTabChangesFocus(true);
        widget->setVerticalScrollBarPolicy(BarPolicy(w.style, WS_VSCROLL));
        widget->setHorizontalScrollBarPolicy(BarPolicy(w.style, WS_HSCROLL));
        widget->setFrameShape((w.style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
        widget->setLineWidth(1);
        widget->document()->setDocumentMargin(1);
        widget->setPlainText(ToQString(w.text));
        return widget;
    }

    void ShowText(WindowImpl& w) const override {
        auto* edit = static_cast<EditWidget*>(w.widget.data());
        if (!edit) return;
        std::wstring lines;
        for (std::size_t i = 0; i < w.text.size(); ++i) {
            // Only the "\r" of a pair is dropped: "a\r\nb" becomes "a\nb", while a lone or final
            // "\r" stays.
            if (w.text[i] == L'\r' && i + 1 < w.text.size() && w.text[i + 1] == L'\n') continue;
            lines += w.text[i];
        }
        edit->setPlainText(ToQString(lines));
    }

    std::wstring Text(const WindowImpl& w) const override {
        auto* edit = static_cast<EditWidget*>(w.widget.data());
        // With no widget to ask, the record's stored text is the answer.
        if (!edit) return w.text;
        std::wstring out;
        for (wchar_t c : FromQString(edit->toPlainText())) {
            // Each break grows by one character: "a\nb" returns as four, "a\r\nb".
            if (c == L'\n') out += L'\r';
            out += c;
        }
        return out;
    }
};

}  // namespace

const WindowClass& EditBoxClass() {
    static const EditBox instance;
    return instance;
}

}  // namespace wl::ui
