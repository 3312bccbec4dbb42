/*
 * Each answer names the question it belongs to and that picks the next step, so nothing is
 * remembered in the state between the two questions.
 */
#include "logic/quit_flow.h"

#include "logic/notice.h"
#include "logic/shared_steps.h"

namespace velmo::desktop {

void quit_flow(DesktopState&, Turn& turn) {
  turn.add(effect::AskQuestion{Question::Quit, kQuitQuestion, program_title()});
}

void apply_answer(DesktopState& state, Turn& turn, const event::QuestionAnswered& answer) {
  if (!answer.yes) return;
  if (answer.question == Question::Quit) {
    turn.add(effect::AskQuestion{Question::QuitSure, kQuitSureQuestion, program_title()});
    return;
  }
  // A Yes to any question but Quit gets here, so a further question needs its own branch above.
  set_notice(state, "Stopping all apps ...");
  start_job(state, turn, job::StopAll{catalogue_copy(state)});
}

bool apply_quit_done(DesktopState& state, const event::QuitDone& done) {
  if (done.outcome.ok()) return true;
  hold_notice(state, "Not quit: " + short_text(done.outcome.message()));
  return false;
}

}  // namespace velmo::desktop
