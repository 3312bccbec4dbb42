// How the tray follows the state: the menu's texts and switched-on flags, and the tooltip.
// Called on the loop's thread.
#pragma once

#include <string>

#include "logic/desktop_state.h"

namespace velmo::desktop {

// Brings state.menu up to date with the rows, the notice and the update fields.
void update_menu(DesktopState& state);

// "Velmo {version}: {names} running" for the apps that are ready, in catalogue order, or
// "Velmo {version}" when none is; cut to the 127 characters the tray keeps.
std::string tooltip_text(const DesktopState& state);

}  // namespace velmo::desktop
