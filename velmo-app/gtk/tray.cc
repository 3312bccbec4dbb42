/*
 * Picks the bus item when a watcher runs and the item's object can be exported, else the X tray
 * icon.
 */
#include "gtk/tray.h"

#include "gtk/status_notifier_tray.h"

namespace velmo::desktop {

Result<std::unique_ptr<Tray>> make_tray(const effect::CreateTray& request, const EventSender& post) {
  if (GDBusConnection* bus = bus_with_watcher()) {
    if (std::unique_ptr<Tray> tray = make_status_notifier_tray(bus, request, post)) return tray;
  }
  return make_status_icon_tray(request, post);
}

}  // namespace velmo::desktop
