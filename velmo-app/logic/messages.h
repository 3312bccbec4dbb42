// The messages of the page and the tray menu (the menu's item ids are messages of the same
// form): a fixed word, or "{verb}:{argument}" split at the first ":". Anything else is
// ignored. Called on the loop's thread.
#pragma once

#include <string>

#include "logic/desktop_state.h"
#include "logic/effects.h"

namespace velmo::desktop {

void handle_message(DesktopState& state, Turn& turn, const std::string& text);

}  // namespace velmo::desktop
