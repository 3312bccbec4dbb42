// How each job's answer changes the state: the rows, the runtime facts, the notice, and the
// sources of added recipes that a shelf offers with the same text. Called on the loop's
// thread; the handler renders afterwards.
#pragma once

#include "logic/desktop_state.h"
#include "logic/effects.h"
#include "logic/host_event.h"

namespace velmo::desktop {

void apply_states_read(DesktopState& state, Turn& turn, const event::StatesRead& read);
void apply_resumed(DesktopState& state, Turn& turn, const event::Resumed& resumed);
void apply_action_done(DesktopState& state, Turn& turn, const event::ActionDone& done);
void apply_progress_line(DesktopState& state, const event::ProgressLine& progress);
void apply_shelves_fetched(DesktopState& state, Turn& turn, const event::ShelvesFetched& fetched);

}  // namespace velmo::desktop
