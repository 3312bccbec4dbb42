#include "gtk/tray.h"

#include <gio/gio.h>

#include <cstdio>

#include "gtk/status_notifier_tray.h"

namespace velmo::desktop {

namespace {

// How long an X tray gets to take the icon before the program counts it as missing.
constexpr unsigned kTrayGraceSeconds = 3;

// The icon on the X tray until a StatusNotifierWatcher appears on the bus, then the item
// registered with that watcher (which tells each new watcher again, as a panel restarts).
class SwitchingTray final : public Tray {
 public:
  SwitchingTray(GDBusConnection* bus, const effect::CreateTray& request, const EventSender& post)
      : bus_(bus), request_(request), post_(post), current_(make_status_icon_tray(request, post)) {
    if (bus_ != nullptr) {
      watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              &SwitchingTray::on_watcher_appeared, nullptr, this, nullptr);
    }
    grace_ = g_timeout_add_seconds(kTrayGraceSeconds, &SwitchingTray::on_grace_over, this);
  }

  ~SwitchingTray() override {
    if (grace_ != 0) g_source_remove(grace_);
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    current_.reset();
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  void update_menu(const MenuModel& menu) override {
    request_.menu = menu;
    current_->update_menu(menu);
  }
  void replace_menu(const MenuModel& menu) override {
    request_.menu = menu;
    current_->replace_menu(menu);
  }
  void set_tooltip(const std::string& text) override {
    request_.tooltip = text;
    current_->set_tooltip(text);
  }
  bool shown() const override { return current_->shown(); }

 private:
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* tray = static_cast<SwitchingTray*>(data);
    if (tray->on_watcher_) return;  // that item registers with each new watcher itself
    std::unique_ptr<Tray> item = make_status_notifier_tray(G_DBUS_CONNECTION(g_object_ref(tray->bus_)),
                                                           tray->request_, tray->post_);
    if (!item) return;
    std::fputs("velmo-app: a StatusNotifierWatcher appeared; the icon moves there\n", stderr);
    tray->current_ = std::move(item);
    tray->on_watcher_ = true;
    g_bus_unwatch_name(tray->watch_);
    tray->watch_ = 0;
  }

  static gboolean on_grace_over(gpointer data) {
    auto* tray = static_cast<SwitchingTray*>(data);
    tray->grace_ = 0;
    if (!tray->current_->shown()) {
      std::fputs(
          "velmo-app: no tray shows the icon (no StatusNotifierWatcher on the session bus, no X tray): the window "
          "opens in its place\n",
          stderr);
      (void)tray->post_(event::ShowWindow{});
    }
    return G_SOURCE_REMOVE;
  }

  GDBusConnection* bus_;
  effect::CreateTray request_;
  EventSender post_;
  std::unique_ptr<Tray> current_;
  bool on_watcher_ = false;
  unsigned watch_ = 0;
  unsigned grace_ = 0;
};

}  // namespace

Result<std::unique_ptr<Tray>> make_tray(const effect::CreateTray& request, const EventSender& post) {
  if (GDBusConnection* bus = bus_with_watcher()) {
    if (std::unique_ptr<Tray> tray = make_status_notifier_tray(bus, request, post)) return tray;
  }
  return std::unique_ptr<Tray>(
      std::make_unique<SwitchingTray>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), request, post));
}

}  // namespace velmo::desktop
