/*
 * Puts the program's icon on a panel that speaks the StatusNotifierItem protocol over D-Bus. The
 * tray exports an object, takes a bus name for it and tells the watcher that name; the panel reads
 * icon and tooltip back as properties and sends clicks as method calls, which become events.
 * Taking the name and finding the watcher can finish in either order, so both callbacks lead to
 * one registration step that waits for both. The object, name and watch callbacks hold a plain
 * pointer to the tray, so its destructor ends them first.
 */
#include "gtk/status_notifier_tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gtk/dbus_menu.h"

namespace velmo::desktop {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// GDBus checks requests against this text before on_call and on_get run: a method or property
// missing here is refused, and a property listed here needs a value of the declared type from
// on_get.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// One size of the mark as the item gives it: ARGB32 in network byte order.
GVariant* pixmap_entry(const Image& image) {
  // The bytes are placed one by one, so the result does not depend on the machine's byte order:
  // RGBA 10 20 30 ff becomes ff 10 20 30. Bytes after the last whole pixel stay zero.
  std::string argb(image.rgba.size(), '\0');
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = static_cast<char>(image.rgba[i + 3]);
    argb[i + 1] = static_cast<char>(image.rgba[i]);
    argb[i + 2] = static_cast<char>(image.rgba[i + 1]);
    argb[i + 3] = static_cast<char>(image.rgba[i + 2]);
  }
  // The array copies the bytes, so argb may go at return.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", image.size, image.size, bytes);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

class StatusNotifierTray final : public Tray {
 public:
  StatusNotifierTray(GDBusConnection* bus, const effect::CreateTray& request, const EventSender& post)
      : bus_(bus), post_(post), tooltip_(request.tooltip), menu_(request.menu, post) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add_value(&pixmaps, pixmap_entry(request.icon));
    g_variant_builder_add_value(&pixmaps, pixmap_entry(icon_marks().at_64));
    g_variant_builder_add_value(&pixmaps, pixmap_entry(icon_marks().at_128));
    // Sunk and kept, because on_get hands out the same value at each read of IconPixmap.
    icon_ = g_variant_ref_sink(g_variant_builder_end(&pixmaps));

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&StatusNotifierTray::on_call, &StatusNotifierTray::on_get, nullptr,
                                                {}};
    // Exported before the name is asked for, so a panel that hears of the name finds the object
    // already there. An id of 0 means the export failed, which exported() tells the factory.
    registration_ =
        g_dbus_connection_register_object(bus_, kItemObjectPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    // GDBus keeps its own reference to the interface description.
    g_dbus_node_info_unref(node);

    // Process 4242 gets org.kde.StatusNotifierItem-4242-1, so copies with different process
    // numbers get different names.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    owner_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &StatusNotifierTray::on_name_acquired, nullptr, this, nullptr);
    // The watch also reports a watcher that is already running, not just one that starts later.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &StatusNotifierTray::on_watcher_appeared, nullptr, this, nullptr);
  }

  ~StatusNotifierTray() override {
    g_bus_unwatch_name(watch_);
    g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    // The icon goes from the panel at once, even when the program ends right after.
    g_variant_unref(icon_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  bool exported() const { return registration_ != 0; }

  void update_menu(const MenuModel& menu) override { menu_.update(menu); }
  void replace_menu(const MenuModel& menu) override { menu_.replace(menu); }

  void set_tooltip(const std::string& text) override {
    // The same text again sends no signal. NewToolTip carries no text, so tooltip_ is set before
    // it goes out and the panel then reads the property through on_get.
    if (text == tooltip_) return;
    tooltip_ = text;
    g_dbus_connection_emit_signal(bus_, nullptr, kItemObjectPath, kItemInterface, "NewToolTip", nullptr, nullptr);
  }

 private:
  // ContextMenu, SecondaryActivate and Scroll only post Tick. No method declares a result, so each
  // gets an empty reply, without which the caller would wait until its timeout.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* tray = static_cast<StatusNotifierTray*>(data);
    const std::string name = method;
    if (name == "Activate") (void)tray->post_(event::ShowWindow{});
    (void)tray->post_(event::Tick{});
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer data) {
    auto* tray = static_cast<StatusNotifierTray*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("velmo-app");
    if (name == "Title") return g_variant_new_string("Velmo");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // GDBus drops one reference to what a getter returns. The values made in the other branches
    // are floating and are used up, but the kept icon needs an extra reference, or the first read
    // would free it.
    if (name == "IconPixmap") return g_variant_ref(tray->icon_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tray->tooltip_.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuObjectPath);
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* tray = static_cast<StatusNotifierTray*>(data);
    tray->name_owned_ = true;
    tray->register_with_watcher();
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* tray = static_cast<StatusNotifierTray*>(data);
    tray->watcher_seen_ = true;
    tray->register_with_watcher();
  }

  // Once the name is ours and a watcher is there; a watcher that comes anew (a panel that
  // restarted) is told again.
  void register_with_watcher() {
    // The first of the two callbacks stops here and the second registers. Neither flag goes back
    // to false, so a watcher that appears later is told at once.
    if (!name_owned_ || !watcher_seen_) return;
    // No tray pointer goes with the call, because the reply may come after the tray is destroyed;
    // on_registered needs only the connection.
    g_dbus_connection_call(bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &StatusNotifierTray::on_registered, nullptr);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
      std::fprintf(stderr, "velmo-app: the tray watcher refused the icon: %s\n", error->message);
      g_error_free(error);
    }
  }

  GDBusConnection* bus_;
  EventSender post_;
  std::string tooltip_;
  DbusMenu menu_;
  GVariant* icon_ = nullptr;
  std::string name_;
  unsigned registration_ = 0;
  unsigned owner_ = 0;
  unsigned watch_ = 0;
  bool name_owned_ = false;
  bool watcher_seen_ = false;
};

}  // namespace

// Asks the bus itself, so the question does not start a watcher. It blocks for at most 2000 ms,
// and an error or a missing answer counts as no watcher.
bool watcher_on(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean has_owner = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &has_owner);
    g_variant_unref(reply);
  }
  return has_owner;
}

std::unique_ptr<Tray> make_status_notifier_tray(GDBusConnection* bus, const effect::CreateTray& request,
                                                const EventSender& post) {
  // Kept as the concrete type for exported(), which Tray lacks. On failure the tray's destructor
  // gives back the bus reference, so the caller has nothing to release.
  auto tray = std::make_unique<StatusNotifierTray>(bus, request, post);
  if (!tray->exported()) return nullptr;
  return tray;
}

}  // namespace velmo::desktop
