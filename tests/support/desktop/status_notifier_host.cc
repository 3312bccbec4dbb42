/*
 * Plays the tray's watcher and its panel over GDBus. On the watcher's side, callbacks that run
 * from the main loop turn registration calls into an item list, and a watch on the item's bus name
 * shortens that list again. On the panel's side, an item's address is split into bus name and
 * object path, and blocking calls with a shared time limit go to it. Menu calls first need the
 * menu's object path, which is kept after the first successful read. Replies are copied into plain
 * C++ values before the GVariants behind them are released.
 */
#include "support/desktop/status_notifier_host.h"

namespace velmo::testing {

namespace {

// GDBus checks incoming calls against this description and refuses other methods or signatures
// itself, so on_call can unpack its one string without checking the type.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// An item that never answers makes the call fail after 5 seconds instead of hanging the test.
constexpr int kCallLimitMs = 5000;

// Takes ownership of the error: the message is copied and the error freed, so the caller must not
// use the pointer afterwards.
Failure failure_of(GError* error) {
  Failure failure{error != nullptr ? error->message : "unknown D-Bus failure"};
  if (error != nullptr) g_error_free(error);
  return failure;
}

// Reads one node and, by recursion, everything below it. The layout stays the caller's to release.
MenuEntry entry_of(GVariant* layout) {
  MenuEntry entry;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The @ formats give new references to both containers, which the unrefs at the end return.
  g_variant_get(layout, "(i@a{sv}@av)", &entry.id, &properties, &children);
  const char* text = nullptr;
  if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
  // A dbusmenu sender may leave out properties that have their default value, so a missing type
  // reads as standard and a missing enabled keeps true.
  entry.type = g_variant_lookup(properties, "type", "&s", &text) ? text : "standard";
  gboolean enabled = TRUE;
  if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
  // The lookup must come first: when it fails, text may still be null or point to an earlier
  // property.
  entry.submenu = g_variant_lookup(properties, "children-display", "&s", &text) && std::string(text) == "submenu";
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  // Children come boxed, each in a variant of its own, so both the box and its content are
  // references to drop.
  while (GVariant* boxed = g_variant_iter_next_value(&iter)) {
    GVariant* child = g_variant_get_variant(boxed);
    entry.children.push_back(entry_of(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return entry;
}

// Depth counts levels, at two spaces each: a disabled "Quit" at depth 1 becomes "  Quit (off)".
void append_layout(std::string& text, const std::vector<MenuEntry>& entries, int depth) {
  for (const MenuEntry& entry : entries) {
    text += std::string(static_cast<std::size_t>(depth) * 2, ' ');
    // The conditional covers the whole sum on its right, so a disabled separator is still a bare
    // "-".
    text += entry.type == "separator" ? "-" : entry.label + (entry.enabled ? "" : " (off)");
    text += "\n";
    append_layout(text, entry.children, depth + 1);
  }
}

}  // namespace

Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return failure_of(error);
  return bus;
}

// The object is exported before the name is asked for, so a client that sees the name appear finds
// the object already there. GDBus keeps this pointer for the callbacks, which is why the
// destructor has to withdraw them.
StatusNotifierWatcher::StatusNotifierWatcher(GDBusConnection* bus) : bus_(bus) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // The null slot is the property setter, which is not needed as the properties are declared
  // read-only.
  static const GDBusInterfaceVTable vtable = {&StatusNotifierWatcher::on_call, &StatusNotifierWatcher::on_get, nullptr,
                                              {}};
  registration_ = g_dbus_connection_register_object(bus_, kWatcherPath, node->interfaces[0], &vtable, this, nullptr,
                                                    nullptr);
  // The registration keeps its own reference to the interface, so the parsed tree can go.
  g_dbus_node_info_unref(node);
  // Neither flag is ever reset: a name that another process holds at first and that comes to us
  // later leaves both set.
  owner_ = g_bus_own_name_on_connection(
      bus_, kWatcherBusName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) { static_cast<StatusNotifierWatcher*>(data)->owns_name_ = true; },
      [](GDBusConnection*, const char*, gpointer data) { static_cast<StatusNotifierWatcher*>(data)->lost_name_ = true; },
      this, nullptr);
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  for (const unsigned watch : item_watches_) g_bus_unwatch_name(watch);
  g_bus_unown_name(owner_);
  // A registration id of 0 means that the export failed and there is nothing to withdraw.
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
}

// Only RegisterStatusNotifierItem changes any state; a host's registration is merely answered.
void StatusNotifierWatcher::on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, void* data) {
  auto* watcher = static_cast<StatusNotifierWatcher*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    // The text is borrowed from parameters. From the sender ":1.42", "/Foo/Item" becomes
    // ":1.42/Foo/Item", while "org.example.App" becomes "org.example.App/StatusNotifierItem".
    g_variant_get(parameters, "(&s)", &service);
    // An item names its bus name, or only its object path on the caller's own name.
    std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
    watcher->items_.push_back(item);
    watcher->registrations_.push_back(item);
    // The item goes when its bus name does, as a panel drops the icon of a program that ended.
    const std::string name = item.substr(0, item.find('/'));
    // GDBus also reports a name without an owner at the start as vanished, so an item registered
    // under a name that nobody holds is dropped again once the main loop runs.
    watcher->item_watches_.push_back(g_bus_watch_name_on_connection(
        watcher->bus_, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection* bus, const char* vanished, gpointer watcher_data) {
          auto* self = static_cast<StatusNotifierWatcher*>(watcher_data);
          // One watch removes one item, the first on that bus name. Two items on the same name
          // have two watches, so both go.
          for (std::size_t i = 0; i < self->items_.size(); ++i) {
            if (self->items_[i].substr(0, self->items_[i].find('/')) != vanished) continue;
            // Sent before the erase, which would destroy the text that the signal carries.
            g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherBusName, "StatusNotifierItemUnregistered",
                                          g_variant_new("(s)", self->items_[i].c_str()), nullptr);
            self->items_.erase(self->items_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
          }
        },
        watcher, nullptr));
    // Sent after the item was added, so a listener that reads RegisteredStatusNotifierItems in
    // response finds it. The null destination makes it a broadcast.
    g_dbus_connection_emit_signal(watcher->bus_, nullptr, kWatcherPath, kWatcherBusName,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
  }
  // Both methods return nothing, but without this reply the caller would wait until its own time
  // limit.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Returns a new value for GDBus to send. A host is reported as registered without any having
// called, so an item that looks for a panel first goes on.
GVariant* StatusNotifierWatcher::on_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                        GError** error, void* data) {
  auto* watcher = static_cast<StatusNotifierWatcher*>(data);
  const std::string name = property;
  if (name == "RegisteredStatusNotifierItems") {
    GVariantBuilder items;
    // Stating the type here lets an empty list still end as a valid empty array.
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const std::string& item : watcher->items_) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // GDBus expects the error to be set whenever the getter returns null.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

std::string layout_text(const std::vector<MenuEntry>& entries) {
  std::string text;
  append_layout(text, entries, 0);
  return text;
}

// The result points into entries, so it is valid only while that vector lives unchanged. Null
// means no match.
const MenuEntry* find_entry(const std::vector<MenuEntry>& entries, const std::string& label) {
  // Splitting at the first mark lets paths nest: "File>Recent>a.txt" picks a submenu that starts
  // with "File", then looks for "Recent>a.txt" among its children.
  if (const std::size_t mark = label.find('>'); mark != std::string::npos) {
    const std::string start = label.substr(0, mark);
    for (const MenuEntry& entry : entries) {
      // The first fitting submenu on this level decides: when the rest is not inside it, later
      // ones are not tried.
      if (entry.submenu && entry.label.starts_with(start)) return find_entry(entry.children, label.substr(mark + 1));
    }
    return nullptr;
  }
  for (const MenuEntry& entry : entries) {
    if (entry.label == label) return &entry;
    if (const MenuEntry* found = find_entry(entry.children, label)) return found;
  }
  return nullptr;
}

// ":1.42/Foo/Item" gives the service ":1.42" and the path "/Foo/Item". The connection is kept as a
// bare pointer without a reference of its own, so it must outlive the item.
TrayItem::TrayItem(GDBusConnection* bus, const std::string& address) : bus_(bus) {
  const std::size_t slash = address.find('/');
  service_ = address.substr(0, slash);
  path_ = slash == std::string::npos ? "/StatusNotifierItem" : address.substr(slash);
}

// The caller owns the returned value and must unref it. Since the reply type is given, GDBus turns
// a reply of another shape into an error before it is unpacked.
Result<GVariant*> TrayItem::property(const std::string& name) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, service_.c_str(), path_.c_str(), "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr,
                                                &error);
  if (reply == nullptr) return failure_of(error);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// A value of another type gives an empty text, not a failure. Object paths count as text because
// menu_path reads the Menu property through here.
Result<std::string> TrayItem::string_property(const std::string& name) const {
  Result<GVariant*> value = property(name);
  if (!value.ok()) return value.failure();
  std::string text = g_variant_is_of_type(*value, G_VARIANT_TYPE_STRING) ||
                             g_variant_is_of_type(*value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(*value, nullptr)
                         : "";
  g_variant_unref(*value);
  return text;
}

Result<bool> TrayItem::bool_property(const std::string& name) const {
  Result<GVariant*> value = property(name);
  if (!value.ok()) return value.failure();
  // A value of another type reads as false; only a failed call is reported as a failure.
  const bool flag = g_variant_is_of_type(*value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(*value);
  g_variant_unref(*value);
  return flag;
}

Result<std::string> TrayItem::tooltip_title() const {
  Result<GVariant*> value = property("ToolTip");
  if (!value.ok()) return value.failure();
  const char* title = "";
  // Child 2 is the title, after the icon name and the icon images. Any other shape leaves the
  // title empty.
  if (g_variant_is_of_type(*value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    g_variant_get_child(*value, 2, "&s", &title);
  }
  // Copied before the unref, as title may point into the value.
  std::string text = title;
  g_variant_unref(*value);
  return text;
}

Result<std::vector<std::uint8_t>> TrayItem::pixmap_rgba(int size) const {
  Result<GVariant*> value = property("IconPixmap");
  if (!value.ok()) return value.failure();
  std::optional<std::vector<std::uint8_t>> found;
  GVariantIter iter;
  g_variant_iter_init(&iter, *value);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  // Each round hands out a new reference to bytes, so the loop runs on after a match and releases
  // them all. The first image of the right size wins.
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    if (width == size && height == size && !found) {
      gsize count = 0;
      const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &count, 1));
      std::vector<std::uint8_t> rgba(count);
      // The bytes 10 20 30 40 (alpha first) become 20 30 40 10. A partial pixel at the end is not
      // converted and stays zero.
      for (gsize i = 0; i + 3 < count; i += 4) {
        rgba[i] = argb[i + 1];
        rgba[i + 1] = argb[i + 2];
        rgba[i + 2] = argb[i + 3];
        rgba[i + 3] = argb[i];
      }
      found = std::move(rgba);
    }
    g_variant_unref(bytes);
  }
  g_variant_unref(*value);
  if (!found) return fail("IconPixmap holds no image of " + std::to_string(size) + " pixels");
  return *found;
}

// The call consumes a floating parameters value, so callers pass a fresh g_variant_new and do not
// unref it.
Outcome TrayItem::call_item(const char* method, GVariant* parameters) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, service_.c_str(), path_.c_str(), "org.kde.StatusNotifierItem",
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallLimitMs,
                                                nullptr, &error);
  if (reply == nullptr) return failure_of(error);
  g_variant_unref(reply);
  return Outcome::success();
}

Outcome TrayItem::activate() const { return call_item("Activate", g_variant_new("(ii)", 0, 0)); }
Outcome TrayItem::secondary_activate() const { return call_item("SecondaryActivate", g_variant_new("(ii)", 0, 0)); }
Outcome TrayItem::scroll(int delta) const { return call_item("Scroll", g_variant_new("(is)", delta, "vertical")); }

// Only a success is kept, so a failed read is tried again on the next call, and so is one that
// gave an empty path.
Result<std::string> TrayItem::menu_path() const {
  if (!menu_path_.empty()) return menu_path_;
  Result<std::string> path = string_property("Menu");
  if (path.ok()) menu_path_ = *path;
  return path;
}

Result<std::vector<MenuEntry>> TrayItem::layout() const {
  Result<std::string> menu = menu_path();
  if (!menu.ok()) return menu.failure();
  GError* error = nullptr;
  const char* none[] = {nullptr};
  // Entry 0 is the menu's root, depth -1 asks for all levels, and the empty name list asks for all
  // properties.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, service_.c_str(), menu->c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs,
      nullptr, &error);
  if (reply == nullptr) return failure_of(error);
  // Child 0 is the layout's revision, which is not used. The root only holds the top entries, so
  // its children are the result.
  GVariant* root = g_variant_get_child_value(reply, 1);
  MenuEntry entry = entry_of(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entry.children;
}

Outcome TrayItem::about_to_show(std::int32_t id) const {
  Result<std::string> menu = menu_path();
  if (!menu.ok()) return menu.failure();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, service_.c_str(), menu->c_str(), "com.canonical.dbusmenu",
                                                "AboutToShow", g_variant_new("(i)", id), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
  if (reply == nullptr) return failure_of(error);
  // The reply's flag, whether the menu needs an update, is dropped; a test that wants the new
  // state calls layout again.
  g_variant_unref(reply);
  return Outcome::success();
}

// Reads the layout anew for each click, so the id sent is the one the menu uses now. The entry's
// enabled state is not checked: a click on a disabled entry is sent too.
Outcome TrayItem::click(const std::string& label) const {
  Result<std::vector<MenuEntry>> entries = layout();
  if (!entries.ok()) return entries.failure();
  const MenuEntry* entry = find_entry(*entries, label);
  if (entry == nullptr) return fail("the menu has no entry \"" + label + "\"");
  Result<std::string> menu = menu_path();
  if (!menu.ok()) return menu.failure();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, service_.c_str(), menu->c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", entry->id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallLimitMs, nullptr, &error);
  if (reply == nullptr) return failure_of(error);
  g_variant_unref(reply);
  return Outcome::success();
}

}  // namespace velmo::testing
