// The jobs the loop starts, each with a copy of everything it needs. A job runs on a thread
// of its own (jobs.h) and never sees DesktopState.
#pragma once

#include <string>
#include <variant>

#include "catalogue/catalogue_types.h"
#include "update/self_update.h"

namespace velmo::desktop {

enum class ShelfOperation { None, Add, Forget };

namespace job {

// The runtime and, per catalogue app, its state and address: StatesRead.
struct ReadStates {
  Catalogue catalogue;
};
// "resume": Resumed.
struct Resume {
  Catalogue catalogue;
};
// Clears old downloads, then looks for a newer version now and then: UpdateLooked, many.
struct WatchUpdates {
  std::string list_address;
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
  std::string verb;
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

}  // namespace job

using Job = std::variant<job::ReadStates, job::Resume, job::WatchUpdates, job::LookForUpdate, job::InstallUpdate,
                         job::AppAction, job::Shelves, job::StopAll>;

}  // namespace velmo::desktop
