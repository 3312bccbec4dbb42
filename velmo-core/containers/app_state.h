// One state per app, derived from the runtime's container table and, when every container
// of the app runs, from one readiness probe. Never changes anything.
#pragma once

#include <string>
#include <vector>

#include "context/context.h"
#include "containers/runtime.h"
#include "recipe/recipe.h"

namespace velmo {

struct AppState {
  enum class Kind { NotInstalled, ContainerState, PartlyRunning, Starting, Ready };
  Kind kind = Kind::NotInstalled;
  std::string container_state;  // for ContainerState: the state text

  // "not installed", the state text, "partly running", "starting" or "ready".
  std::string shown() const;
};

AppState app_state(const CoreContext& context, const Recipe& recipe, const ContainerTable& table);

// "exited", "created", "stopped", "configured", "dead".
bool is_stopped_state(const std::string& state);

}  // namespace velmo
