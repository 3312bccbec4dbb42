// A menu item's command kept on the toolkit's item, so that its activation posts MenuChosen
// with it as built: the menu is made of commands and never read back from text. Main thread.
#pragma once

#include <optional>

#include "logic/command.h"

typedef struct _GObject GObject;

namespace velmo::desktop {

// Keeps a copy of the command on the object, for as long as the object lives.
void attach_command(GObject* object, const std::optional<Command>& command);

// The command kept on the object, or null.
const Command* attached_command(GObject* object);

}  // namespace velmo::desktop
