// Documented in reconnect_choice.h.
#include "adapters/reconnect_choice.h"

#include "link/serial_link.h"

#include <QSettings>

namespace wl::adapters {

namespace {

constexpr const char* kSettingsOrg = "wrenline";
constexpr const char* kSettingsApp = "wrenline";
constexpr const char* kKey = "reconnect";

}  // namespace

void LoadReconnectChoice() {
    QSettings settings(kSettingsOrg, kSettingsApp);
    // With nothing stored yet, the default given here makes the choice false.
    g_bLinkReconnect = settings.value(kKey, false).toBool();
}

void SetReconnectChoice(bool on) {
    g_bLinkReconnect = on;
    QSettings settings(kSettingsOrg, kSettingsApp);
    settings.setValue(kKey, on);
}

// Answers from the flag in force, not from the settings, so LoadReconnectChoice() must have run
// for it to give the remembered choice.
bool ReconnectChoice() { return g_bLinkReconnect.load(); }

}  // namespace wl::adapters
