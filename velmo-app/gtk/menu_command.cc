/*
 * Stores a heap copy of a command in the GObject's keyed data, where attached_command finds it
 * again.
 */
#include "gtk/menu_command.h"

#include <glib-object.h>

namespace velmo::desktop {

namespace {

constexpr const char* kCommandKey = "velmo-command";

}  // namespace

void attach_command(GObject* object, const std::optional<Command>& command) {
  if (!command) {
    g_object_set_data(object, kCommandKey, nullptr);
    return;
  }
  // GObject runs this deleter when the data is replaced or the object is finalized.
  g_object_set_data_full(object, kCommandKey, new Command(*command),
                         [](gpointer data) { delete static_cast<Command*>(data); });
}

const Command* attached_command(GObject* object) {
  return static_cast<const Command*>(g_object_get_data(object, kCommandKey));
}

}  // namespace velmo::desktop
