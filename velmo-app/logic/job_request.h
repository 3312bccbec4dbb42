// The jobs the loop starts, each with a copy of everything it needs. A job runs on a thread
// of its own (jobs.h) and never sees DesktopState.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "catalogue/catalogue_types.h"
#include "logic/command.h"
#include "update/self_update.h"

namespace velmo::desktop {

enum class ShelfOperation { None, Add, Forget };

// Every job the loop starts has an id of its own, counting up from 1.
using JobId = std::uint64_t;

// The update watcher's waits: before it clears the old downloads, then before its first look,
// then between looks. A test build may shorten the first two (main.cc).
struct UpdateWatchDelays {
  std::chrono::milliseconds before_clearing{std::chrono::seconds(5)};
  std::chrono::milliseconds before_first_look{std::chrono::seconds(25)};
  std::chrono::milliseconds between_looks{std::chrono::seconds(86400)};
};

namespace job {

// The runtime and, per catalogue app, its state and address: StatesRead with the same
// generation. Reads count up from 1, so that an answer can be told from a later read's.
struct ReadStates {
  Catalogue catalogue;
  std::uint64_t generation = 0;
};
// "resume": Resumed.
struct Resume {
  Catalogue catalogue;
};
// Clears old downloads, then looks for a newer version now and then: UpdateLooked, many.
struct WatchUpdates {
  std::string list_address;
  UpdateWatchDelays delays;
};
// One look asked for by the user: UpdateLooked.
struct LookForUpdate {
  std::string list_address;
};
// Fetches, checks and starts the installer: UpdateInstalled.
struct InstallUpdate {
  AvailableUpdate update;
  bool reopen_window = false;
};
// "open", "stop", "remove", "backup" with the app id, or "model" alone: ProgressLine, many,
// then ActionDone.
struct AppAction {
  std::string id;
  AppVerb verb = AppVerb::Open;
  Catalogue catalogue;
};
// The shelf operation, if any, then every shelf fetched: ShelvesFetched.
struct Shelves {
  Catalogue catalogue;
  ShelfOperation operation = ShelfOperation::None;
  std::string address;
};
// "stop --all": QuitDone.
struct StopAll {
  Catalogue catalogue;
};
// The catalogue of the data folder with its warnings, the built-in apps alone without one,
// and the number of shelves: CatalogueRead with the same generation.
struct ReadCatalogue {
  std::uint64_t generation = 0;
};
// Keeps the text as an added recipe; with a source, the shelf entry's address is recorded as
// where it came from: RecipeKept.
struct KeepRecipe {
  std::string text;
  std::optional<std::string> source;
  bool start = false;  // the app is installed and opened once it is kept
  std::string signed_line = {};  // from a signed shelf: kept with the source (signed_source_line)
  // A bundle's file, added as "velmo add" adds one (its images loaded) in place of the text.
  std::optional<std::string> bundle = std::nullopt;
};
// Takes an added recipe out of the list (its file and its source record): RecipeForgotten.
struct ForgetRecipe {
  std::string id;
  std::string name;
};
// The values the app's settings file holds for the recipe's secrets: SecretsRead.
struct ReadSecrets {
  Recipe recipe;
};

}  // namespace job

using Job = std::variant<job::ReadStates, job::Resume, job::WatchUpdates, job::LookForUpdate, job::InstallUpdate,
                         job::AppAction, job::Shelves, job::StopAll, job::ReadCatalogue, job::KeepRecipe,
                         job::ForgetRecipe, job::ReadSecrets>;

}  // namespace velmo::desktop
