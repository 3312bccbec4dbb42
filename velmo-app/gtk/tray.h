// The tray icon with its menu, as the handler's CreateTray, ReplaceMenu, UpdateMenu and
// SetTooltip effects ask. A StatusNotifierItem of its own on the session bus when an
// org.kde.StatusNotifierWatcher runs there, else a GtkStatusIcon on the X tray; both post the
// same events: MenuChosen for a chosen item, ShowWindow then Tick for a left click (Activate),
// Tick for anything else the user does with the icon or for a menu about to be shown.
// The icon follows the watcher's name on the bus as logic/tray_placement.h decides: to the
// watcher when one appears (a program started before the panel, at sign-in), back to the X
// tray when it has gone for a few seconds (a panel that quit); when neither shows the icon,
// the program says so on standard error and opens its window, so that it never runs unseen.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "logic/effects.h"
#include "logic/host_event.h"

namespace velmo::desktop {

class Tray {
 public:
  virtual ~Tray() = default;
  // The same shape as before: new texts and switched-on flags.
  virtual void update_menu(const MenuModel& menu) = 0;
  virtual void replace_menu(const MenuModel& menu) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  // Whether a tray shows the icon now, as far as the program can tell.
  virtual bool shown() const { return true; }
};

Result<std::unique_ptr<Tray>> make_tray(const effect::CreateTray& request, const EventSender& post);

// The icon's tooltip for the X tray, which shows it as it is: the text cut to the characters
// the tray keeps.
std::unique_ptr<Tray> make_status_icon_tray(const effect::CreateTray& request, const EventSender& post);

}  // namespace velmo::desktop
