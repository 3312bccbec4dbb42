/*
 * Turns an app's optional state, its kind alone, into fixed words and into yes-or-no answers about
 * what can be done with it. Labels, tone and the answers about stopping and removing rest on
 * state_is(), which takes a missing state as a match for no kind. A row's status puts the running
 * action before the state.
 */
#include "logic/words.h"

namespace velmo::desktop {

std::string state_word(const std::optional<AppState>& state) {
  if (!state) return "not known";
  // No default case: a kind outside the list falls through to the same "not known" that a missing
  // state gives.
  switch (state->kind) {
    case AppState::Kind::NotInstalled: return "not installed";
    case AppState::Kind::ContainerState: return "stopped";
    case AppState::Kind::PartlyRunning: return "partly running";
    case AppState::Kind::Starting: return "starting ...";
    case AppState::Kind::Ready: return "running";
  }
  return "not known";
}

std::string state_tone(const std::optional<AppState>& state) {
  if (state_is(state, AppState::Kind::Starting)) return "busy";
  if (state_is(state, AppState::Kind::Ready)) return "ready";
  // Stopped, partly running, not installed and not known all share this tone.
  return "off";
}

std::string busy_word(AppVerb verb) {
  switch (verb) {
    case AppVerb::Stop: return "stopping ...";
    case AppVerb::Remove: return "removing ...";
    case AppVerb::Model: return "fetching a model ...";
    case AppVerb::Backup: return "backing up ...";
    case AppVerb::Rollback: return "going back to the previous version ...";
    case AppVerb::LetGo: return "letting the previous version go ...";
    case AppVerb::Open: return "starting ...";
  }
  return "starting ...";
}

std::string open_label(const std::optional<AppState>& state) {
  if (state_is(state, AppState::Kind::Ready)) return "Open";
  if (state_is(state, AppState::Kind::NotInstalled)) return "Install and open";
  // Also the label for a partly running app and for one whose state is not known.
  return "Start and open";
}

std::string row_status(const AppRow& row) {
  // busy_verb is read without a check of its own, so busy() must be true only while a verb is set.
  if (row.busy()) return row.progress_line ? *row.progress_line : busy_word(*row.busy_verb);
  return state_word(row.state);
}

// The presence test comes first: reading the kind of an empty optional would be undefined.
bool state_is(const std::optional<AppState>& state, AppState::Kind kind) { return state && state->kind == kind; }

bool can_be_stopped(const std::optional<AppState>& state) {
  return state_is(state, AppState::Kind::PartlyRunning) || state_is(state, AppState::Kind::Starting) ||
         state_is(state, AppState::Kind::Ready);
}

bool can_be_removed(const std::optional<AppState>& state) {
  // A partly running app can be both stopped and removed; a starting or ready one has to be
  // stopped first.
  return state_is(state, AppState::Kind::ContainerState) || state_is(state, AppState::Kind::PartlyRunning);
}

bool is_installed(const std::optional<AppState>& state) {
  return state && state->kind != AppState::Kind::NotInstalled;
}

}  // namespace velmo::desktop
