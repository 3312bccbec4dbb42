// One state per app, derived from the runtime's container table and, when every container
// of the app runs, from one readiness probe. Never changes anything.
#pragma once

#include <chrono>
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

// The longest the probes of app_states take together: one probe's read limit.
inline constexpr std::chrono::seconds kProbesDeadline{3};

// The state of every recipe's app, in the recipes' order. Where the context's prober may be
// called from several threads, the apps that need a probe are probed side by side, each on
// a thread of its own, and an app that has not answered by kProbesDeadline counts as not
// answering, however many hang; else one after the other, as app_state probes.
std::vector<AppState> app_states(const CoreContext& context, const std::vector<Recipe>& recipes,
                                 const ContainerTable& table);

// "exited", "created", "stopped", "configured", "dead".
bool is_stopped_state(const std::string& state);

}  // namespace velmo
