// DesktopState: everything the desktop program knows, owned by the loop and touched only by
// its handler on the loop's thread. Jobs get copies of what they need and answer with events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_types.h"
#include "containers/app_state.h"
#include "logic/command.h"
#include "logic/desktop_world.h"
#include "logic/effects.h"
#include "logic/kept_version.h"
#include "logic/menu.h"
#include "update/self_update.h"
#include "web/shelves.h"

namespace velmo::desktop {

// "Velmo {version}": the window title, the tray tooltip, the first menu line.
std::string program_title();

// What the program knows of one catalogue app.
struct AppRow {
  std::string id;
  std::optional<AppState> state;          // absent: not known
  std::string address;                    // from the last read; empty before
  std::optional<KeptVersion> kept;        // from the last read
  std::optional<AppVerb> busy_verb;  // the action running for the app
  std::optional<std::string> progress_line;
  bool done = false;  // the action ended; the answer to read idle_after_read makes the row idle
  std::uint64_t idle_after_read = 0;  // the generation of the read started when the action ended
  Instant busy_since{};  // when the action began
  std::optional<std::string> problem;  // why the last action failed, shortened; until the next one

  bool busy() const { return busy_verb.has_value(); }
};

enum class RuntimeOk { Unknown, Yes, No };

struct WindowRecord {
  std::uint64_t id = 0;
  bool page_ready = false;  // its page said "ready"
};

struct DesktopState {
  DesktopWorld world;
  Catalogue catalogue;        // recipes in catalogue order
  std::vector<AppRow> rows;   // rows[i] is the row of catalogue.recipes[i]
  std::string notice;
  std::optional<std::string> held_message;
  std::optional<AvailableUpdate> update;
  bool updating = false;
  std::optional<std::string> update_problem;
  std::size_t shelf_count = 0;
  bool desktop_installed = false;
  std::optional<ShelvesResult> last_shelves;
  std::string runtime_name = "Podman";
  bool resuming = true;
  RuntimeOk runtime_ok = RuntimeOk::Unknown;
  std::optional<WindowRecord> window;
  std::uint64_t windows_made = 0;  // window ids count up from 1
  Instant last_state_read{};
  std::uint64_t reads_started = 0;  // the generation of the newest read started
  std::uint64_t newest_read_shown = 0;  // the generation of the newest answer applied
  JobId jobs_started = 0;  // the id of the newest job
  MenuModel menu;  // what the tray shows
  bool show_window_at_start = false;
  UpdateWatchDelays update_watch;  // the update watcher's waits, from Init
  bool tray_asked = false;  // the start-up's catalogue is read and the tray icon asked for
  bool started = false;  // the tray icon is made; the jobs of the start are running
  std::uint64_t catalogue_reads_started = 0;
  std::uint64_t newest_catalogue_shown = 0;
  std::optional<std::string> open_when_listed;  // the app a shelf install starts once the catalogue has it
};

// The row of that id, or null.
AppRow* find_row(DesktopState& state, const std::string& id);
// The recipe of that id in the state's catalogue, or null.
const Recipe* find_recipe(const DesktopState& state, const std::string& id);

// The rows for a catalogue: an id that had a row keeps it as it was, a new app gets a row
// whose state is not known; rows of apps that are gone are dropped.
std::vector<AppRow> rows_for(const std::vector<Recipe>& recipes, const std::vector<AppRow>& old_rows);

// A copy of the catalogue for a job.
Catalogue catalogue_copy(const DesktopState& state);

}  // namespace velmo::desktop
