/*
 * Works as a small state machine: each transition sets phase_ and wake_ first and then builds its
 * answer with step(), which copies the wake as it now stands. That order matters because the shell
 * takes wake_at in place of any earlier wake. The ways onto the X tray all go through to_x_tray,
 * which starts a new grace.
 */
#include "logic/tray_placement.h"

namespace velmo::desktop {

TrayStep TrayPlacement::start(bool watcher_there, Instant now) {
  if (!watcher_there) return to_x_tray(now);
  phase_ = Phase::Item;
  wake_.reset();
  TrayStep next = step();
  next.place = TrayHost::StatusNotifierItem;
  return next;
}

TrayStep TrayPlacement::watcher_appeared(Instant) {
  if (phase_ == Phase::ItemWithoutWatcher) {
    // The item tells each new watcher itself.
    phase_ = Phase::Item;
    wake_.reset();
    return step();
  }
  if (phase_ == Phase::Item) return step();
  phase_ = Phase::Item;
  wake_.reset();
  TrayStep next = step();
  next.place = TrayHost::StatusNotifierItem;
  next.say = "a StatusNotifierWatcher appeared; the icon moves there";
  return next;
}

TrayStep TrayPlacement::watcher_vanished(Instant now) {
  // Only a watcher that held the icon starts a grace; a second report of its going must not push
  // the deadline back.
  if (phase_ != Phase::Item) return step();
  phase_ = Phase::ItemWithoutWatcher;
  wake_ = now + grace_;
  return step();
}

TrayStep TrayPlacement::item_not_made(Instant now) { return to_x_tray(now); }

TrayStep TrayPlacement::time_passed(Instant now, bool x_tray_shows_icon) {
  // An early call repeats the pending wake: with the deadline at 7500, a call at 7499 answers 7500
  // again.
  if (!wake_ || now < *wake_) return step();
  if (phase_ == Phase::ItemWithoutWatcher) {
    TrayStep next = to_x_tray(now);
    next.say = "the StatusNotifierWatcher has gone; the icon moves to the X tray";
    return next;
  }
  wake_.reset();
  if (phase_ != Phase::XTrayAwaited) return step();
  phase_ = Phase::XTray;
  TrayStep next = step();
  if (!x_tray_shows_icon) {
    next.say =
        "no tray shows the icon (no StatusNotifierWatcher on the session bus, no X tray): the window opens in "
        "its place";
    next.open_window = true;
  }
  return next;
}

TrayStep TrayPlacement::to_x_tray(Instant now) {
  phase_ = Phase::XTrayAwaited;
  wake_ = now + grace_;
  TrayStep next = step();
  next.place = TrayHost::XTray;
  return next;
}

}  // namespace velmo::desktop
