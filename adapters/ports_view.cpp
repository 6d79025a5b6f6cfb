// The ports view; the principles are in ports_view.h.
#include "adapters/ports_view.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace wl::adapters {

namespace {

// The columns, in order: one table for the header and the cells.
struct SColumn {
    const char* m_pszTitle;
    // A plain function pointer, so an entry can be a named function or a lambda that captures
    // nothing.
    QString (*m_pfnText)(const wl::AdapterInfo& adapter);
};

QString Text(const std::string& text) { return text.empty() ? QStringLiteral("-") : QString::fromStdString(text); }

// Users "a" and "b" give "yes (a, b)"; an empty list gives "no".
QString Users(const wl::AdapterInfo& a) {
    if (a.users.empty()) return QStringLiteral("no");
    QStringList users;
    for (const std::string& user : a.users) users << QString::fromStdString(user);
    return QStringLiteral("yes (%1)").arg(users.join(QStringLiteral(", ")));
}

// The constructor takes the titles and Refresh() the cells from this table in the same order, so a
// new entry adds a whole column. The USB test keeps other adapters from showing a lone ":" instead
// of "-".
const SColumn kColumns[] = {
    {"Device", [](const wl::AdapterInfo& a) { return Text(a.node); }},
    {"Driver", [](const wl::AdapterInfo& a) { return Text(a.driver); }},
    {"VID:PID", [](const wl::AdapterInfo& a) { return a.IsUsb() ? Text(a.vendorId + ":" + a.productId) : Text(""); }},
    {"Manufacturer", [](const wl::AdapterInfo& a) { return Text(a.manufacturer); }},
    {"Product", [](const wl::AdapterInfo& a) { return Text(a.product); }},
    {"Serial", [](const wl::AdapterInfo& a) { return Text(a.serial); }},
    {"In use", &Users},
    {"By id", [](const wl::AdapterInfo& a) { return Text(a.byId); }},
};

}  // namespace

CPortsView::CPortsView(wl::AdapterRoots roots, const wl::ListenFn& listen, QWidget* parent)
    : QWidget(parent), m_roots(std::move(roots)) {
    auto* layout = new QVBoxLayout(this);
    m_pList = new QTreeWidget;
    m_pList->setAccessibleName(QString("serial adapters"));
    m_pList->setRootIsDecorated(false);
    m_pList->setAllColumnsShowFocus(true);
    QStringList titles;
    for (const SColumn& column : kColumns) titles << QString(column.m_pszTitle);
    m_pList->setHeaderLabels(titles);
    m_pList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_pList, 1);
    m_pSummary = new QLabel;
    m_pSummary->setAccessibleName(QString("adapters found"));
    m_pSummary->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_pSummary);
    m_pRefresh = new QPushButton(QString("&Refresh"));
    m_pRefresh->setAccessibleName(QString("refresh"));
    connect(m_pRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
    layout->addWidget(m_pRefresh, 0, Qt::AlignLeft);
    // An empty listen, or one that returns null, leaves m_events null: no notifier is made, and
    // the list then changes only through the other calls of Refresh().
    if (listen) m_events = listen(m_roots);
    if (m_events) {
        m_pNotifier = new QSocketNotifier(m_events->Fd(), QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnAnnounced(); });
    }
    // Read after the listening has begun, so an adapter that arrives between the two steps is
    // announced rather than missed.
    Refresh();
}

// Members are destroyed before QWidget deletes its children, so without this delete the notifier
// would outlive m_events. Deleting a child also takes it off its parent, so it is not deleted
// twice.
CPortsView::~CPortsView() {
    // The notifier watches the listening's descriptor: it goes first.
    delete m_pNotifier;
}

// The count in words, one or many: "1 serial adapter.", "2 serial adapters.".
QString CPortsView::SummaryText(std::size_t count) {
    if (count == 0) return QStringLiteral("No serial adapters.");
    return QStringLiteral("%1 serial adapter%2.").arg(count).arg(count == 1 ? "" : "s");
}

void CPortsView::Refresh() {
    m_adapters = wl::ListAdapters(m_roots);
    // Works on the list just read, filling in what the "In use" column shows, so it must come
    // after ListAdapters() and before the rows are built.
    wl::FindUsers(m_roots, &m_adapters);
    // Deletes the old items, so the selection and any item pointer taken from List() do not
    // survive a refresh.
    m_pList->clear();
    for (const wl::AdapterInfo& adapter : m_adapters) {
        QStringList cells;
        for (const SColumn& column : kColumns) cells << column.m_pfnText(adapter);
        m_pList->addTopLevelItem(new QTreeWidgetItem(cells));
    }
    m_pSummary->setText(SummaryText(m_adapters.size()));
}

void CPortsView::showEvent(QShowEvent* event) {
    Refresh();
    QWidget::showEvent(event);
}

// Connected only when m_events is set, hence no null check. A wake that yields no announcement
// leaves the rows alone.
void CPortsView::OnAnnounced() {
    // Each announcement is one adapter; the list is read again whole, which is cheap.
    if (!m_events->Take().empty()) Refresh();
}

}  // namespace wl::adapters
