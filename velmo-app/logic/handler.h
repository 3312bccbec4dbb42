// The loop's handler: the one function that reads and changes DesktopState. For each event it
// gives the effects the shell carries out, in order, and what the loop does next. Called on
// the loop's thread only; it blocks on nothing but small files of the data folder.
#pragma once

#include "logic/desktop_state.h"
#include "logic/effects.h"
#include "logic/host_event.h"

namespace velmo::desktop {

inline constexpr const char* kStartingNotice = "Starting what was running before ...";

// The state before the loop's first event (Init).
DesktopState initial_state(DesktopWorld world);

Reaction handle_event(DesktopState& state, const HostEvent& event, Instant now);

}  // namespace velmo::desktop
