// The desktop's words for an app: its state, its busy action and its primary action, as the
// page and the tray menu show them. They differ from the console's words on purpose: the
// desktop speaks of "running" where the console says "ready". Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "containers/app_state.h"
#include "logic/desktop_state.h"

namespace velmo::desktop {

// "not installed", "stopped", "partly running", "starting ..." or "running"; "not known"
// without a state.
std::string state_word(const std::optional<AppState>& state);

// "off", "busy" or "ready" for the state alone.
std::string state_tone(const std::optional<AppState>& state);

// "stopping ...", "removing ...", "fetching a model ...", "backing up ...", and
// "starting ..." for any other verb.
std::string busy_word(AppVerb verb);

// "Open" when ready, "Install and open" when not installed, else "Start and open".
std::string open_label(const std::optional<AppState>& state);

// The row's status in the page: its progress line, else its busy word, else its state word.
std::string row_status(const AppRow& row);

bool state_is(const std::optional<AppState>& state, AppState::Kind kind);
// PartlyRunning, Starting or Ready: there is something to stop.
bool can_be_stopped(const std::optional<AppState>& state);
// ContainerState or PartlyRunning: there is something to remove that does not run.
bool can_be_removed(const std::optional<AppState>& state);
// Known and not NotInstalled.
bool is_installed(const std::optional<AppState>& state);

}  // namespace velmo::desktop
