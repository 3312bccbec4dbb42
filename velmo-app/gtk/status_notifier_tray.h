// The tray as a StatusNotifierItem of its own over GDBus: the object /StatusNotifierItem under
// the name org.kde.StatusNotifierItem-{pid}-1, registered with the watcher (again whenever a
// watcher appears anew), the mark as IconPixmap at 32, 64 and 128 pixels, the tooltip as
// ToolTip's title, ItemIsMenu false so that a left click arrives as Activate, and the menu
// through libdbusmenu at /MenuBar. Main thread only.
#pragma once

#include <memory>

#include "gtk/tray.h"

typedef struct _GDBusConnection GDBusConnection;

namespace velmo::desktop {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemObjectPath = "/StatusNotifierItem";

// Whether a StatusNotifierWatcher runs on the bus now.
bool watcher_on(GDBusConnection* bus);

// Takes over the reference to the bus. Null when the item's object could not be exported.
std::unique_ptr<Tray> make_status_notifier_tray(GDBusConnection* bus, const effect::CreateTray& request,
                                                const EventSender& post);

}  // namespace velmo::desktop
