// The list box (the output list): its rows in the view's model (list_view.h), the
// list messages over them, and a sorted list's insertion place.
#include "platform/ui/qt/list_view.h"
#include "platform/ui/qt/window_class.h"
#include "platform/ui/qt/window_impl.h"

namespace wl::ui {

namespace {

class ListBox final : public WindowClass {
public:
    const char* Name() const override { return "listbox"; }
    Qt::FocusPolicy FocusWithoutTabStop() const override { return Qt::ClickFocus; }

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

LRESULT ListBox::DefaultProc(WindowImpl& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) const {
    *handled = true;
    auto* view = static_cast<RowView*>(w.widget.data());
    ListModel* model = view ? view->Model() : nullptr;
    if (!model) return LB_ERR;
    const RowStore& rows = model->Rows();
    int count = static_cast<int>(rows.Count());
    switch (message) {
        case LB_ADDSTRING:
        case LB_INSERTSTRING:
        case kLbAddCounted:
        case kLbInsertCounted: {
            std::wstring_view row;
            if (message == kLbAddCounted || message == kLbInsertCounted) {
                if (lParam == 0) return LB_ERR;
                row = *reinterpret_cast<const std::wstring_view*>(lParam);
            } else if (lParam != 0) {
                row = reinterpret_cast<LPCWSTR>(lParam);
            }
            int index = count;
            if (message == LB_INSERTSTRING || message == kLbInsertCounted) {
                int asked = static_cast<int>(static_cast<LPARAM>(wParam));
                if (asked > count) return LB_ERR;
                if (asked >= 0) index = asked;
            } else if (w.style & LBS_SORT) {
                // After the last row that does not sort after the new one.
                int low = 0, high = count;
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

}  // namespace

const WindowClass& ListBoxClass() {
    static const ListBox instance;
    return instance;
}

}  // namespace wl::ui
