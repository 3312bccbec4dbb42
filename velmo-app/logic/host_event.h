// The events that reach the loop: from the menu, the page, the tray, the shell reporting on
// what it was asked to do, and from jobs. The loop's handler (handler.h) is the only code that
// acts on them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "catalogue/catalogue.h"
#include "containers/app_state.h"
#include "logic/command.h"
#include "logic/job_request.h"
#include "logic/kept_version.h"
#include "update/self_update.h"
#include "web/shelves.h"

namespace velmo::desktop {

// The two questions of the quit flow.
enum class Question { Quit, QuitSure };

// One secret of an app and the value its settings file holds.
struct SecretItem {
  std::string key;
  std::string value;
};

// One catalogue app as a state read found it.
struct AppReading {
  std::string id;
  AppState state;
  std::string address;  // "http://127.0.0.1:{port}{open path}"
  std::optional<KeptVersion> kept = std::nullopt;  // what its update journal tells
};

struct StatesReading {
  std::string runtime_name;  // "Podman" or "Docker"
  std::vector<AppReading> apps;  // in catalogue order
};

namespace event {

// The loop's first event; show_window when the program was started with "--window".
struct Init {
  bool show_window = false;
  UpdateWatchDelays update_watch;
};
// The shell made the tray icon with its menu, or could not.
struct TrayCreated {
  Outcome outcome;
};
struct MenuChosen {
  Command command;
};
// A message of the page, read where it entered (command.h).
struct PageMessage {
  Command command;
};
struct Tick {};
struct ShowWindow {};
// The window with this id asks to be closed.
struct CloseRequested {
  std::uint64_t window_id = 0;
};
// The window with this id could not be made.
struct WindowFailed {
  std::uint64_t window_id = 0;
  std::string error;
};
// The page's process of the window with this id ended (it crashed or was killed).
struct PageProcessEnded {
  std::uint64_t window_id = 0;
};
// A program start or an opening of the shell failed; failure_prefix is the effect's, program
// the one that was to start, and kind says whether it was not found at all.
struct ProgramNotStarted {
  std::string failure_prefix;
  std::string error;
  std::string program;
  FailureKind kind = FailureKind::Other;
};
struct QuestionAnswered {
  Question question = Question::Quit;
  bool yes = false;
};
// The answer to the read of that generation (job::ReadStates), with the number of shelves
// the data folder's list names.
struct StatesRead {
  Result<StatesReading> reading;
  std::uint64_t generation = 0;
  std::size_t shelf_count = 0;
};
// The answer to job::ReadCatalogue of that generation.
struct CatalogueRead {
  Catalogue catalogue;
  std::uint64_t generation = 0;
  std::size_t shelf_count = 0;
};
// The answer to job::KeepRecipe: the kept recipe, or why it was not kept.
struct RecipeKept {
  Result<CheckedRecipe> kept;
  std::string text;
  std::optional<std::string> source;
  bool start = false;
};
struct RecipeForgotten {
  std::string id;
  std::string name;
  Outcome outcome;
};
struct SecretsRead {
  std::string name;
  Result<std::string> file;  // the settings file's path; a failure when there is no data folder
  std::vector<SecretItem> items;
};
struct Resumed {
  Outcome outcome;
};
struct ShelvesFetched {
  std::optional<std::string> failure;  // of the shelf operation
  ShelvesResult result;
  std::size_t shelf_count = 0;
  bool sources_recorded = false;  // added recipes got the address of a shelf entry with their text
};
struct UpdateLooked {
  Result<std::optional<AvailableUpdate>> result;
  bool asked = false;
  // Why the installer of the last update failed, as it left it in the download folder; given
  // once, with the watcher's first look.
  std::optional<std::string> installer_failed = std::nullopt;
};
struct UpdateInstalled {
  Outcome outcome;
};
struct ActionDone {
  std::string id;
  Outcome outcome;
};
struct QuitDone {
  Outcome outcome;
};
struct ProgressLine {
  std::string id;
  std::string line;
};
// No thread could take the job: it never ran, and will not answer itself.
struct JobNotStarted {
  JobId id = 0;
  Job job;
  std::string error;
};

}  // namespace event

using HostEvent =
    std::variant<event::Init, event::TrayCreated, event::MenuChosen, event::PageMessage, event::Tick,
                 event::ShowWindow, event::CloseRequested, event::WindowFailed, event::PageProcessEnded,
                 event::ProgramNotStarted,
                 event::QuestionAnswered, event::StatesRead, event::Resumed, event::ShelvesFetched,
                 event::UpdateLooked, event::UpdateInstalled, event::ActionDone, event::QuitDone,
                 event::ProgressLine, event::JobNotStarted, event::CatalogueRead, event::RecipeKept,
                 event::RecipeForgotten, event::SecretsRead>;

// Posts an event into the loop from any thread; false once the loop has ended.
using EventSender = std::function<bool(HostEvent event)>;

}  // namespace velmo::desktop
