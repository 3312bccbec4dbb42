/*
 * Changes the state at once and queues effects on the turn in the order they are added; what a job
 * finds comes back later as an event. A catalogue change runs as a chain: reload queues the read,
 * apply_catalogue_read takes its answer and ends by queuing a state read. Counters in the state
 * number the jobs, reads and windows.
 */
#include "logic/shared_steps.h"

#include "logic/documents.h"
#include "logic/notice.h"
#include "logic/tray.h"

namespace velmo::desktop {

JobId start_job(DesktopState& state, Turn& turn, Job job) {
  const JobId id = ++state.jobs_started;
  turn.add(effect::StartJob{id, std::move(job)});
  return id;
}

void render(DesktopState& state, Turn& turn) {
  // Must come first, as the effect below is made from state.menu.
  update_menu(state);
  turn.add(effect::UpdateMenu{state.menu});
  turn.add(effect::SetTooltip{tooltip_text(state)});
  if (!state.window) return;
  turn.add(effect::RunScript{page_call("render", render_document(state, turn.now))});
}

void send_shelves(const DesktopState& state, Turn& turn, const std::optional<std::string>& problem) {
  if (!state.window || !state.last_shelves) return;
  turn.add(effect::RunScript{page_call("shelves", shelves_document(*state.last_shelves, problem))});
}

void start_state_read(DesktopState& state, Turn& turn) {
  state.last_state_read = turn.now;
  start_job(state, turn, job::ReadStates{catalogue_copy(state), ++state.reads_started});
}

void reload(DesktopState& state, Turn& turn) {
  start_job(state, turn, job::ReadCatalogue{++state.catalogue_reads_started});
}

void apply_catalogue_read(DesktopState& state, Turn& turn, const event::CatalogueRead& read) {
  // Reads may overtake each other: an older catalogue may lack a recipe added since.
  if (read.generation <= state.newest_catalogue_shown) return;
  // With reads 4 and 5 under way and 5 answering first, this becomes 5; the late 4 is then dropped
  // above and starts no state read.
  state.newest_catalogue_shown = read.generation;
  const Catalogue& catalogue = read.catalogue;
  state.menu = build_menu(catalogue.recipes, state.notice);
  turn.add(effect::ReplaceMenu{state.menu});
  // Rows and recipes must change together, because forget_app pairs them by index.
  state.rows = rows_for(catalogue.recipes, state.rows);
  state.catalogue = Catalogue{catalogue.recipes, {}};
  state.shelf_count = read.shelf_count;
  if (!catalogue.warnings.empty()) set_notice(state, short_text(catalogue.warnings.front()));
  if (state.open_when_listed) {
    if (AppRow* row = find_row(state, *state.open_when_listed); row && !row->busy()) {
      start_action(state, turn, *row, AppVerb::Open);
    }
    // The wish lasts for one catalogue read, even if the app was missing or busy, so no later
    // reload opens it unexpectedly.
    state.open_when_listed.reset();
  }
  // Last, because the job takes its copy from the catalogue set above.
  start_state_read(state, turn);
}

void open_window(DesktopState& state, Turn& turn) {
  if (state.window) {
    turn.add(effect::OpenWindow{state.window->id, false});
    return;
  }
  state.window = WindowRecord{++state.windows_made};
  turn.add(effect::OpenWindow{state.window->id, true});
}

void start_action(DesktopState& state, Turn& turn, AppRow& row, AppVerb verb) {
  row.busy_verb = verb;
  row.progress_line.reset();
  row.done = false;
  row.busy_since = turn.now;
  row.problem.reset();
  start_job(state, turn, job::AppAction{row.id, verb, catalogue_copy(state)});
}

}  // namespace velmo::desktop
