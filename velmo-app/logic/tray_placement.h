// Where the tray icon lives: a StatusNotifierItem while a StatusNotifierWatcher runs on the
// session bus, else the X tray. A watcher that goes gets a grace to come back (a panel that
// restarts) before the icon moves to the X tray, so that the icon does not flicker between
// the two; a watcher that appears takes the icon back from the X tray. When the X tray has
// not taken the icon within the same grace, the window opens in its place, so that the
// program never runs unseen. It only decides: the shell tells it what the bus and the X tray
// did and when its wake is due, and carries out each step it gives. Times are the caller's.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "logic/effects.h"

namespace velmo::desktop {

enum class TrayHost { StatusNotifierItem, XTray };

inline constexpr std::chrono::milliseconds kTrayGrace{2500};

struct TrayStep {
  std::optional<TrayHost> place;   // make the icon there, after taking away the one there was
  std::optional<std::string> say;  // a line for standard error
  bool open_window = false;        // no tray shows the icon
  std::optional<Instant> wake_at;  // when time_passed is due, in place of any earlier wake
};

class TrayPlacement {
 public:
  explicit TrayPlacement(std::chrono::milliseconds grace = kTrayGrace) : grace_(grace) {}

  // The start, with whether a watcher runs on the bus now.
  TrayStep start(bool watcher_there, Instant now);
  TrayStep watcher_appeared(Instant now);
  TrayStep watcher_vanished(Instant now);
  // The item could not be put on the bus: the X tray takes the icon.
  TrayStep item_not_made(Instant now);
  // A wake is due; x_tray_shows_icon: whether the X tray holds the icon now.
  TrayStep time_passed(Instant now, bool x_tray_shows_icon);

 private:
  enum class Phase {
    Item,                // on a watcher
    ItemWithoutWatcher,  // the watcher went; it has until the wake to come back
    XTrayAwaited,        // on the X tray, which has until the wake to take the icon
    XTray,
  };
  TrayStep to_x_tray(Instant now);
  TrayStep step() const { return TrayStep{std::nullopt, std::nullopt, false, wake_}; }

  std::chrono::milliseconds grace_;
  Phase phase_ = Phase::XTray;
  std::optional<Instant> wake_;
};

}  // namespace velmo::desktop
