// The list box (the output list): its rows in the view's model (list_view.h), the
// list messages over them, and a sorted list's insertion place.
#include "platform/ui/qt/list_view.h"
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

namespace wl::ui {

namespace {

// Has no fields: one instance serves each list box, and what belongs to a single list comes in
// through its WindowImpl.
class ListBox final : public WindowClass {
public:
    const char* Name() const override { return "listbox"; }
    Qt::FocusPolicy FocusWithoutTabStop() const override { return Qt::ClickFocus; }

    // Ties view and control to each other through impl and link. DefaultProc casts the control's
    // widget to RowView, so the widget made here must stay one.
    QWidget* CreateWidget(WindowImpl& w, QWidget* host) const override {
        auto* view = new RowView(host);
        view->impl = &w;
        w.link = view;
        view->setVerticalScrollBarPolicy(BarPolicy(w.style, WS_VSCROLL));
        view->setHorizontalScrollBarPolicy(BarPolicy(w.style, WS_HSCROLL));
        view->setFrameShape((w.style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
        view->setLineWidth(1);
        return view;
    }

    LRESULT DefaultProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) const override;
};

// Where a sorted list takes a new row: after the last row that does not sort after it.
int SortedPlace(const RowStore& rows, std::wstring_view row) {
    // Binary search: rows before low do not sort after the new row, rows from high on do, so the
    // rows must already be in order. Adding b to a, b, b, d: mid 2 is b, low becomes 3; mid 3 is
    // d, high becomes 3; the new b goes in at 3, after its equals. The comparison is by character
    // value, so Z sorts before a.
    int low = 0;
    int high = static_cast<int>(rows.Count());
    while (low < high) {
        int mid = low + (high - low) / 2;
        if (row < rows.Row(static_cast<std::size_t>(mid))) high = mid;
        else low = mid + 1;
    }
    return low;
}

bool Counted(UINT message) { return message == kLbAddCounted || message == kLbInsertCounted; }
bool Inserts(UINT message) { return message == LB_INSERTSTRING || message == kLbInsertCounted; }

// LB_ADDSTRING, LB_INSERTSTRING and their counted forms (a string view, not a C string).
LRESULT AddRow(WindowImpl& w, ListModel& model, UINT message, WPARAM wParam, LPARAM lParam) {
    const int count = static_cast<int>(model.Rows().Count());
    std::wstring_view row;
    // A counted row may hold NULs, since its length comes with the view. Null is an error here,
    // while in the plain forms it adds an empty row.
    if (Counted(message)) {
        if (lParam == 0) return LB_ERR;
        row = *reinterpret_cast<const std::wstring_view*>(lParam);
    } else if (lParam != 0) {
        row = reinterpret_cast<LPCWSTR>(lParam);
    }
    int index = count;
    if (Inserts(message)) {
        // Signed, so that -1 means the end. With 3 rows, 3 also appends and 4 is refused. LBS_SORT
        // has no say over a place that was asked for.
        int asked = static_cast<int>(static_cast<LPARAM>(wParam));
        if (asked > count) return LB_ERR;
        if (asked >= 0) index = asked;
    } else if (w.style & LBS_SORT) {
        index = SortedPlace(model.Rows(), row);
    }
    model.Insert(index, row);
    return index;
}

// The index a message names, or -1 when the list has no such row.
int RowIndex(const RowStore& rows, WPARAM wParam) {
    int index = static_cast<int>(static_cast<LPARAM>(wParam));
    return index >= 0 && index < static_cast<int>(rows.Count()) ? index : -1;
}

// The caller's buffer must have room for the row and its terminator: one character more than
// LB_GETTEXTLEN answers.
LRESULT GetText(const RowStore& rows, WPARAM wParam, LPARAM lParam) {
    int index = RowIndex(rows, wParam);
    auto* out = reinterpret_cast<LPWSTR>(lParam);
    if (index < 0 || out == nullptr) return LB_ERR;
    std::size_t length = rows.Length(static_cast<std::size_t>(index));
    rows.Copy(static_cast<std::size_t>(index), 0, length, out);
    out[length] = L'\0';
    return static_cast<LRESULT>(length);
}

LRESULT ListBox::DefaultProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) const {
    *handled = true;
    auto* view = static_cast<RowView*>(w.widget.data());
    ListModel* model = view ? view->Model() : nullptr;
    if (!model) return LB_ERR;
    const RowStore& rows = model->Rows();
    // Of use only where wParam names an existing row; AddRow reads wParam itself, because there
    // the row count is a valid place too.
    const int index = RowIndex(rows, wParam);
    switch (message) {
        case LB_ADDSTRING:
        case LB_INSERTSTRING:
        case kLbAddCounted:
        case kLbInsertCounted: return AddRow(w, *model, message, wParam, lParam);
        case kLbAppendCounted:
            if (index < 0 || lParam == 0) return LB_ERR;
            model->AppendToRow(index, *reinterpret_cast<const std::wstring_view*>(lParam));
            return index;
        case LB_DELETESTRING:
            if (index < 0) return LB_ERR;
            model->Erase(index);
            // rows refers to the model's own store, so this is the count after the removal.
            return static_cast<LRESULT>(rows.Count());
        case LB_RESETCONTENT:
            model->Clear();
            return 0;
        case LB_GETCOUNT: return static_cast<LRESULT>(rows.Count());
        case LB_GETTEXTLEN: return index < 0 ? LB_ERR : static_cast<LRESULT>(rows.Length(static_cast<std::size_t>(index)));
        case LB_GETTEXT: return GetText(rows, wParam, lParam);
        default: *handled = false; return 0;
    }
}

}  // namespace

const WindowClass& ListBoxClass() {
    static const ListBox instance;
    return instance;
}

}  // namespace wl::ui
