// CPortsView: the host's serial adapters by what they are, a row each: the device, its
// kernel driver, for USB its vendor and product ids, manufacturer, product and serial
// strings, its /dev/serial/by-id name, and which processes hold it open. Read from sysfs,
// udev's links and /proc (platform/host/adapters.h), never by opening a device.
//
// Principles of operation: user-interface thread only. The list is read when the view is
// made, when it is shown, on "Refresh", and at each announcement of an adapter coming or
// going (udev's monitor, its descriptor watched by the event loop), so an adapter plugged
// in after start appears by itself. "In use" is who holds the node open now, among the
// processes this user may look into (their /proc/<pid>/fd links); this program counts
// too. The text follows the window's font, and so the dialog's zoom.
#pragma once

#include "platform/host/adapter_watch.h"

#include <QWidget>

#include <cstddef>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QSocketNotifier;
class QTreeWidget;

namespace wl::adapters {

class CPortsView : public QWidget {
public:
    // roots: where the trees are; listen: the announcements (null: none, "Refresh" only).
    CPortsView(wl::AdapterRoots roots, const wl::ListenFn& listen, QWidget* parent = nullptr);
    ~CPortsView() override;

    void Refresh();
    const std::vector<wl::AdapterInfo>& Adapters() const { return m_adapters; }
    QTreeWidget* List() const { return m_pList; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnAnnounced();
    static QString SummaryText(std::size_t count);

    wl::AdapterRoots m_roots;
    std::unique_ptr<wl::AdapterEvents> m_events;
    QSocketNotifier* m_pNotifier = nullptr;
    QTreeWidget* m_pList = nullptr;
    QPushButton* m_pRefresh = nullptr;
    QLabel* m_pSummary = nullptr;
    std::vector<wl::AdapterInfo> m_adapters;
};

}  // namespace wl::adapters
