// "Quit and stop all apps": two questions, then the quit job; the program ends only when
// every app has stopped. Called on the loop's thread.
#pragma once

#include "logic/desktop_state.h"
#include "logic/effects.h"
#include "logic/host_event.h"

namespace velmo::desktop {

inline constexpr const char* kQuitQuestion = "Quit the Velmo and stop all apps?\n\nTheir data and settings stay.";
inline constexpr const char* kQuitSureQuestion =
    "Are you sure? Every running app stops now and does not start again at the next sign-in.";

// The first question.
void quit_flow(DesktopState& state, Turn& turn);
// The next question, or the quit job after the second Yes; anything but Yes ends the flow.
void apply_answer(DesktopState& state, Turn& turn, const event::QuestionAnswered& answer);
// True when the program ends; a failure stays in the tray as "Not quit: ...".
bool apply_quit_done(DesktopState& state, const event::QuitDone& done);

}  // namespace velmo::desktop
