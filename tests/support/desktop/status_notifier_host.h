// The desktop's side of the tray protocol, for tests: a StatusNotifierWatcher that items
// register with, and a host that reads a registered item's properties and its dbusmenu layout,
// calls Activate and its kin, and sends menu events, all over GDBus on the session bus. Tests
// of the tray need no pixels and no panel.
//
//   StatusNotifierWatcher watcher(bus);   // owns org.kde.StatusNotifierWatcher while it lives
//   ... run the main loop; watcher.items() ...
//   TrayItem item(bus, "org.kde.StatusNotifierItem-123-1");
//   item.tooltip_title(); item.layout(); item.click("Refresh");
//
// Calls are synchronous: the item must run in another process (or on another thread's main
// context). One thread at a time per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "base/result.h"

namespace velmo::testing {

inline constexpr const char* kWatcherBusName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The session bus of this process (the caller's reference), or why there is none.
Result<GDBusConnection*> session_bus();

class StatusNotifierWatcher {
 public:
  // Asks for the watcher's name and exports the watcher's object on the bus.
  explicit StatusNotifierWatcher(GDBusConnection* bus);
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // The name is ours (once the bus has answered while the main loop ran).
  bool owns_name() const { return owns_name_; }
  bool lost_name() const { return lost_name_; }
  // "{bus name}{object path}" of every registered item whose bus name is still there, in the
  // order they came.
  const std::vector<std::string>& items() const { return items_; }
  // Every registration so far, of items gone since too.
  const std::vector<std::string>& registrations() const { return registrations_; }

 private:
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, void* data);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                  GError** error, void* data);

  GDBusConnection* bus_;
  unsigned registration_ = 0;
  unsigned owner_ = 0;
  bool owns_name_ = false;
  bool lost_name_ = false;
  std::vector<std::string> items_;
  std::vector<unsigned> item_watches_;  // one per item, for its bus name
  std::vector<std::string> registrations_;
};

// One entry of a dbusmenu layout.
struct MenuEntry {
  std::int32_t id = 0;
  std::string type;   // "standard" or "separator"
  std::string label;  // as sent ("_" doubled)
  bool enabled = true;
  bool submenu = false;  // children-display "submenu"
  std::vector<MenuEntry> children;
};

// The layout as indented text, one entry a line: the label, " (off)" for an entry switched
// off, "-" for a separator, children two spaces further in.
std::string layout_text(const std::vector<MenuEntry>& entries);

// The first entry of that label, searched depth first. "{start}>{label}" names an entry of
// the first submenu whose label begins with start.
const MenuEntry* find_entry(const std::vector<MenuEntry>& entries, const std::string& label);

class TrayItem {
 public:
  // address: "{bus name}" (the object is /StatusNotifierItem) or "{bus name}{object path}".
  TrayItem(GDBusConnection* bus, const std::string& address);

  Result<std::string> string_property(const std::string& name) const;
  Result<bool> bool_property(const std::string& name) const;
  // ToolTip's title.
  Result<std::string> tooltip_title() const;
  // The IconPixmap entry of that size, as RGBA rows (converted from ARGB32 in network order).
  Result<std::vector<std::uint8_t>> pixmap_rgba(int size) const;

  Outcome activate() const;
  Outcome secondary_activate() const;
  Outcome scroll(int delta) const;

  // The menu's object from the Menu property, and its layout.
  Result<std::vector<MenuEntry>> layout() const;
  // AboutToShow for the entry (0: the whole menu).
  Outcome about_to_show(std::int32_t id) const;
  // Event "clicked" for the entry of that label (as find_entry reads it).
  Outcome click(const std::string& label) const;

 private:
  Result<GVariant*> property(const std::string& name) const;
  Outcome call_item(const char* method, GVariant* parameters) const;
  Result<std::string> menu_path() const;

  GDBusConnection* bus_;
  std::string service_;
  std::string path_;
  mutable std::string menu_path_;  // read once
};

}  // namespace velmo::testing
