/*
 * Keeps the program's one tray icon on the host chosen for it and moves it while the program runs.
 * After the start, the watcher's name appearing or vanishing and a timer are each put to
 * TrayPlacement, and the step that comes back goes through one method that swaps the icon, prints,
 * opens the window and sets the next timer. Menu and tooltip changes are also stored in the kept
 * request, so an icon made later starts with the current ones.
 */
#include "gtk/tray.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "gtk/status_notifier_tray.h"
#include "logic/tray_placement.h"

namespace velmo::desktop {

namespace {

Instant now() { return std::chrono::steady_clock::now(); }

// The icon where TrayPlacement puts it, as the watcher's name comes and goes on the bus; the
// item itself tells each new watcher again (a panel that restarted).
class PlacedTray final : public Tray {
 public:
  // bus: the session bus (taken over), or null without one.
  PlacedTray(GDBusConnection* bus, const effect::CreateTray& request, const EventSender& post)
      : bus_(bus), request_(request), post_(post) {
    // The first placement does not wait for the main loop. The watch set up next reports the state
    // it finds, which may repeat what start was told.
    carry_out(placement_.start(bus_ != nullptr && watcher_on(bus_), now()));
    if (bus_ != nullptr) {
      watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              &PlacedTray::on_watcher_appeared, &PlacedTray::on_watcher_vanished,
                                              this, nullptr);
    }
  }

  ~PlacedTray() override {
    // The timer and the watch hold a plain pointer to this object, so they go first.
    if (wake_ != 0) g_source_remove(wake_);
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    current_.reset();
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  void update_menu(const MenuModel& menu) override {
    request_.menu = menu;
    if (current_) current_->update_menu(menu);
  }
  void replace_menu(const MenuModel& menu) override {
    request_.menu = menu;
    if (current_) current_->replace_menu(menu);
  }
  void set_tooltip(const std::string& text) override {
    request_.tooltip = text;
    if (current_) current_->set_tooltip(text);
  }
  bool shown() const override { return current_ && current_->shown(); }

 private:
  void carry_out(const TrayStep& step) {
    if (step.place) {
      // The one icon goes before the other comes: never two at once.
      current_.reset();
      if (*step.place == TrayHost::StatusNotifierItem) {
        // The factory takes over a bus reference, so it gets an extra one and bus_ keeps its own.
        current_ = make_status_notifier_tray(G_DBUS_CONNECTION(g_object_ref(bus_)), request_, post_);
        if (!current_) {
          // The step for the failure replaces this one, whose say, open_window and wake_at are not
          // carried out.
          carry_out(placement_.item_not_made(now()));
          return;
        }
      } else {
        current_ = make_status_icon_tray(request_, post_);
      }
    }
    if (step.say) std::fprintf(stderr, "velmo-app: %s\n", step.say->c_str());
    if (step.open_window) (void)post_(event::ShowWindow{});
    wake_at(step.wake_at);
  }

  // At most one timer is pending. The same instant again leaves it running, a different one
  // replaces it, and none cancels it.
  void wake_at(const std::optional<Instant>& at) {
    if (at == wake_due_) return;
    if (wake_ != 0) g_source_remove(wake_);
    wake_ = 0;
    wake_due_ = at;
    if (!at) return;
    // Rounded up, so that the wake does not come before its instant.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - now());
    // A wait of 2.3 ms becomes 3 ms, and an instant already past gives 1 ms.
    wake_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 1)), &PlacedTray::on_wake, this);
  }

  static gboolean on_wake(gpointer data) {
    auto* tray = static_cast<PlacedTray*>(data);
    // GLib removes this source on return, so both fields are cleared first; otherwise wake_at
    // would remove it a second time or take the same instant for one still pending.
    tray->wake_ = 0;
    tray->wake_due_.reset();
    tray->carry_out(tray->placement_.time_passed(now(), tray->shown()));
    return G_SOURCE_REMOVE;
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* tray = static_cast<PlacedTray*>(data);
    tray->carry_out(tray->placement_.watcher_appeared(now()));
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* tray = static_cast<PlacedTray*>(data);
    tray->carry_out(tray->placement_.watcher_vanished(now()));
  }

  GDBusConnection* bus_;
  effect::CreateTray request_;
  EventSender post_;
  TrayPlacement placement_;
  std::unique_ptr<Tray> current_;
  unsigned watch_ = 0;
  unsigned wake_ = 0;
  std::optional<Instant> wake_due_;
};

}  // namespace

Result<std::unique_ptr<Tray>> make_tray(const effect::CreateTray& request, const EventSender& post) {
  return std::unique_ptr<Tray>(
      std::make_unique<PlacedTray>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), request, post));
}

}  // namespace velmo::desktop
