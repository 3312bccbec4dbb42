#include "logic/job_results.h"

#include "containers/runtime.h"
#include "logic/desktop_operations.h"
#include "logic/notice.h"
#include "logic/shared_steps.h"

namespace velmo::desktop {

namespace {

void show_failed_read(DesktopState& state, const Failure& failure) {
  for (AppRow& row : state.rows) row.state.reset();
  // The start-up line stays until the resume has ended: the runtime may still be coming up.
  if (state.resuming) return;
  state.runtime_ok = RuntimeOk::No;
  if (state.held_message) {
    state.notice = *state.held_message;
  } else if (failure.kind == FailureKind::PodmanNotStarted) {
    // Nothing starts Podman here for the user, opening an app included: its service must run.
    state.notice = "Podman does not answer. Start its service with: " + podman_service_command(state.world.superuser());
  } else {
    state.notice = short_text(failure.message);
  }
}

void show_reading(DesktopState& state, const StatesReading& reading) {
  for (const AppReading& app : reading.apps) {
    if (AppRow* row = find_row(state, app.id)) {
      row->state = app.state;
      row->address = app.address;
      row->kept = app.kept;
    }
  }
  // The runtime is back: what was held about its absence is over.
  if (state.runtime_ok == RuntimeOk::No) drop_held(state);
  state.runtime_ok = RuntimeOk::Yes;
  state.runtime_name = reading.runtime_name;
  state.notice = state.held_message ? *state.held_message : state.runtime_name + " is running";
}

}  // namespace

void apply_states_read(DesktopState& state, Turn&, const event::StatesRead& read) {
  // Reads may overtake each other: what an older read found is older than what is shown.
  if (read.generation <= state.newest_read_shown) return;
  state.newest_read_shown = read.generation;
  state.shelf_count = read.shelf_count;
  look_for_podman_desktop(state);
  if (read.reading.ok()) {
    show_reading(state, read.reading.value());
  } else {
    show_failed_read(state, read.reading.failure());
  }
  for (AppRow& row : state.rows) {
    // A read that began before the action ended may have seen the app as it was before.
    if (!row.done || read.generation < row.idle_after_read) continue;
    row.busy_verb.reset();
    row.progress_line.reset();
    row.done = false;
  }
}

void apply_resumed(DesktopState& state, Turn& turn, const event::Resumed& resumed) {
  // Cleared before the read starts, so that its failure can mark the runtime as absent.
  state.resuming = false;
  if (!resumed.outcome.ok()) hold_notice(state, short_text(resumed.outcome.message()));
  start_state_read(state, turn);
}

void apply_action_done(DesktopState& state, Turn& turn, const event::ActionDone& done) {
  AppRow* row = find_row(state, done.id);
  const Recipe* recipe = find_recipe(state, done.id);
  const std::string name = recipe ? recipe->name : done.id;
  const bool model = row && row->busy_verb == AppVerb::Model;
  const bool backup = row && row->busy_verb == AppVerb::Backup;
  const bool rollback = row && row->busy_verb == AppVerb::Rollback;
  const bool let_go = row && row->busy_verb == AppVerb::LetGo;
  if (row) row->done = true;
  start_state_read(state, turn);
  if (row) row->idle_after_read = state.reads_started;
  // A way back of an added app puts its old recipe back (a failed one may have got that far):
  // the catalogue must show that recipe.
  if (rollback && recipe && !recipe->built_in) reload(state, turn);
  if (done.outcome.ok()) {
    // Held, as a failure is: the state read started below would otherwise replace the news
    // before anyone could read it.
    if (model) {
      hold_notice(state, "The model llama3.2:3b is ready. In Open WebUI, choose it at the top of a new chat.");
    } else if (backup) {
      hold_notice(state, name + " is backed up in the folder \"Velmo backups\" in your user folder.");
    } else if (rollback) {
      hold_notice(state, name + " is back at its previous version.");
    } else if (let_go) {
      hold_notice(state, "The previous version of " + name + " is let go.");
    }
  } else if (done.outcome.kind() == FailureKind::StoppedByUser) {
    // Someone stopped it (velmo stop in a console, say) while it came up: no fault of the app.
    hold_notice(state, name + " was stopped.");
  } else {
    hold_notice(state, name + ": " + short_text(done.outcome.message()));
    // The card says it too: the notice is gone with the user's next message.
    if (row) row->problem = short_text(done.outcome.message());
  }
}

void apply_progress_line(DesktopState& state, const event::ProgressLine& progress) {
  AppRow* row = find_row(state, progress.id);
  if (!row || !row->busy()) return;
  row->progress_line = short_text(progress.line);
}

void apply_shelves_fetched(DesktopState& state, Turn& turn, const event::ShelvesFetched& fetched) {
  if (fetched.sources_recorded) reload(state, turn);
  state.last_shelves = fetched.result;
  state.shelf_count = fetched.shelf_count;
  look_for_podman_desktop(state);
  send_shelves(state, turn, fetched.failure);
}

}  // namespace velmo::desktop
