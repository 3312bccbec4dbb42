// What the loop does on a command of the page or the tray menu. Called on the loop's thread.
#pragma once

#include "logic/command.h"
#include "logic/desktop_state.h"
#include "logic/effects.h"

namespace velmo::desktop {

void handle_command(DesktopState& state, Turn& turn, const Command& command);

}  // namespace velmo::desktop
