#include "logic/handler.h"

#include <algorithm>
#include <chrono>

#include "logic/desktop_operations.h"
#include "logic/job_results.h"
#include "logic/jobs.h"
#include "logic/messages.h"
#include "logic/notice.h"
#include "logic/quit_flow.h"
#include "logic/recipe_messages.h"
#include "logic/shared_steps.h"
#include "logic/window_settings.h"

namespace velmo::desktop {

namespace {

using std::chrono::seconds;

constexpr seconds kReadEvery{10};
constexpr seconds kReadAtMostEvery{3};

const std::string kJobNotStarted = "It could not be started: ";

// Start-up, first part: the catalogue is read by a job; the menu and the tray icon wait for
// it, and the rest until the shell says the tray icon is there.
void start(DesktopState& state, Turn& turn, const event::Init& init) {
  state.notice = kStartingNotice;
  state.last_state_read = turn.now;
  state.show_window_at_start = init.show_window;
  state.update_watch = init.update_watch;
  start_job(state, turn, job::ReadCatalogue{++state.catalogue_reads_started});
}

// Start-up, second part: the menu and the tray icon for the catalogue. Its warnings are not
// shown at the start.
void make_tray(DesktopState& state, Turn& turn, const event::CatalogueRead& read) {
  state.tray_asked = true;
  state.newest_catalogue_shown = read.generation;
  state.menu = build_menu(read.catalogue.recipes, kStartingNotice);
  turn.add(effect::CreateTray{draw_mark(32), program_title(), state.menu});
  state.rows = rows_for(read.catalogue.recipes, {});
  state.catalogue = Catalogue{read.catalogue.recipes, {}};
  state.shelf_count = read.shelf_count;
  look_for_podman_desktop(state);
  state.last_state_read = turn.now;
}

void start_jobs(DesktopState& state, Turn& turn) {
  state.started = true;
  start_state_read(state, turn);
  start_job(state, turn, job::Resume{catalogue_copy(state)});
  start_job(state, turn, job::WatchUpdates{update_list_address(state.world), state.update_watch});
  if (state.show_window_at_start) open_window(state, turn);
}

void tick(DesktopState& state, Turn& turn) {
  const bool any_busy = std::any_of(state.rows.begin(), state.rows.end(), [](const AppRow& row) { return row.busy(); });
  if (any_busy || turn.now - state.last_state_read < kReadAtMostEvery) return;
  start_state_read(state, turn);
}

void close_requested(DesktopState& state, Turn& turn, const event::CloseRequested& request) {
  if (!state.window || state.window->id != request.window_id) return;
  turn.add(effect::CloseWindow{request.window_id});
  state.window.reset();
}

void window_failed(DesktopState& state, const event::WindowFailed& failed) {
  if (!state.window || state.window->id != failed.window_id) return;
  state.window.reset();
  set_notice(state, short_text("The window could not be opened: " + failed.error));
}

// Without its page the window is of no use: it goes. Before the page said "ready" the window
// never worked, which the notice says; after it, the user has seen the page and the window
// closes as if asked to.
void page_process_ended(DesktopState& state, Turn& turn, const event::PageProcessEnded& ended) {
  if (!state.window || state.window->id != ended.window_id) return;
  const bool was_ready = state.window->page_ready;
  turn.add(effect::CloseWindow{ended.window_id});
  state.window.reset();
  if (!was_ready) set_notice(state, short_text(std::string("The window could not be opened: ") + kPageProcessEnded));
}

// A program that is not there is named, with where it comes from when that is known: the
// system's "No such file or directory" says neither.
void program_not_started(DesktopState& state, const event::ProgramNotStarted& not_started) {
  std::string reason = not_started.error;
  if (not_started.kind == FailureKind::ProgramNotFound) {
    const std::string from = not_started.program == kAddressOpener ? " (of the package xdg-utils)" : "";
    reason = not_started.program + from + " was not found.";
  }
  set_notice(state, short_text(not_started.failure_prefix + reason));
}

Control next_control(const DesktopState& state, Instant now) {
  if (!state.window) return Control{Control::Kind::Wait, {}};
  return Control{Control::Kind::WaitUntil, std::max(state.last_state_read + kReadEvery, now + kReadAtMostEvery)};
}

// Applies one event after the start-up. False when the program ends.
bool apply(DesktopState& state, Turn& turn, const HostEvent& event) {
  if (const auto* chosen = std::get_if<event::MenuChosen>(&event)) {
    handle_command(state, turn, chosen->command);
  } else if (const auto* message = std::get_if<event::PageMessage>(&event)) {
    handle_command(state, turn, message->command);
  } else if (std::holds_alternative<event::Tick>(event)) {
    tick(state, turn);
  } else if (std::holds_alternative<event::ShowWindow>(event)) {
    open_window(state, turn);
  } else if (const auto* request = std::get_if<event::CloseRequested>(&event)) {
    close_requested(state, turn, *request);
  } else if (const auto* failed = std::get_if<event::WindowFailed>(&event)) {
    window_failed(state, *failed);
  } else if (const auto* ended = std::get_if<event::PageProcessEnded>(&event)) {
    page_process_ended(state, turn, *ended);
  } else if (const auto* not_started = std::get_if<event::ProgramNotStarted>(&event)) {
    program_not_started(state, *not_started);
  } else if (const auto* answer = std::get_if<event::QuestionAnswered>(&event)) {
    apply_answer(state, turn, *answer);
  } else if (const auto* read = std::get_if<event::StatesRead>(&event)) {
    apply_states_read(state, turn, *read);
  } else if (const auto* resumed = std::get_if<event::Resumed>(&event)) {
    apply_resumed(state, turn, *resumed);
  } else if (const auto* fetched = std::get_if<event::ShelvesFetched>(&event)) {
    apply_shelves_fetched(state, turn, *fetched);
  } else if (const auto* looked = std::get_if<event::UpdateLooked>(&event)) {
    apply_update_looked(state, *looked);
  } else if (const auto* installed = std::get_if<event::UpdateInstalled>(&event)) {
    apply_update_installed(state, *installed);
  } else if (const auto* done = std::get_if<event::ActionDone>(&event)) {
    apply_action_done(state, turn, *done);
  } else if (const auto* progress = std::get_if<event::ProgressLine>(&event)) {
    apply_progress_line(state, *progress);
  } else if (const auto* quit = std::get_if<event::QuitDone>(&event)) {
    return !apply_quit_done(state, *quit);
  } else if (const auto* catalogue = std::get_if<event::CatalogueRead>(&event)) {
    apply_catalogue_read(state, turn, *catalogue);
  } else if (const auto* kept = std::get_if<event::RecipeKept>(&event)) {
    apply_recipe_kept(state, turn, *kept);
  } else if (const auto* forgotten = std::get_if<event::RecipeForgotten>(&event)) {
    apply_recipe_forgotten(state, turn, *forgotten);
  } else if (const auto* secrets = std::get_if<event::SecretsRead>(&event)) {
    apply_secrets_read(state, turn, *secrets);
  } else if (const auto* unstarted = std::get_if<event::JobNotStarted>(&event)) {
    // Answered as the job would have answered its own failure, so that a row does not stay
    // busy and the reads go on.
    return apply(state, turn, failed_answer(unstarted->job, kJobNotStarted + unstarted->error));
  }
  return true;
}

}  // namespace

DesktopState initial_state(DesktopWorld world) {
  DesktopState state;
  state.world = std::move(world);
  return state;
}

Reaction handle_event(DesktopState& state, const HostEvent& event, Instant now) {
  Turn turn{now, {}};
  if (const auto* init = std::get_if<event::Init>(&event)) {
    if (!state.started) start(state, turn, *init);
    return Reaction{std::move(turn.effects), Control{Control::Kind::Wait, {}}};
  }
  if (const auto* read = std::get_if<event::CatalogueRead>(&event); read && !state.tray_asked) {
    make_tray(state, turn, *read);
    return Reaction{std::move(turn.effects), Control{Control::Kind::Wait, {}}};
  }
  if (const auto* tray = std::get_if<event::TrayCreated>(&event)) {
    if (state.started) return Reaction{{}, next_control(state, now)};
    // Without a tray icon there is nothing to show: the program ends at once.
    if (!tray->outcome.ok()) return Reaction{{}, Control{Control::Kind::End, {}}};
    start_jobs(state, turn);
    return Reaction{std::move(turn.effects), next_control(state, now)};
  }
  if (!apply(state, turn, event)) return Reaction{std::move(turn.effects), Control{Control::Kind::End, {}}};
  // Before the tray icon is there (a second copy asking for the window during the start)
  // there is no menu to bring up to date.
  if (state.started) render(state, turn);
  return Reaction{std::move(turn.effects), next_control(state, now)};
}

}  // namespace velmo::desktop
