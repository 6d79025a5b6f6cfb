// Documented in adapters_page.h.
#include "adapters/adapters_page.h"

#include "adapters/ports_view.h"
#include "adapters/reconnect_choice.h"
#include "lineset/line_window.h"

#include <QCheckBox>

namespace wl::adapters {

namespace {

// The line window's box, found as assistive technology finds it: by its name.
QCheckBox* ReconnectBox(wl::lineset::CLineWindow& window) {
    for (QCheckBox* box : window.findChildren<QCheckBox*>())
        if (box->accessibleName() == QStringLiteral("Reconnect after a replug")) return box;
    return nullptr;
}

}  // namespace

void AddAdaptersPage(wl::lineset::CLineWindow& window) {
    window.AddPage(new CPortsView({}, &wl::ListenToUdev), QString("&Ports"));
    window.SetReconnect(ReconnectChoice());
    if (QCheckBox* box = ReconnectBox(window))
        QObject::connect(box, &QCheckBox::toggled, box, [](bool on) { SetReconnectChoice(on); });
}

}  // namespace wl::adapters
