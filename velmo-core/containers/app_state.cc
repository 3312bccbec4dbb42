/*
 * Works out an app's state from the container table and asks the app itself only when the table
 * shows its own container and every helper running. The checks go in that order and the first that
 * fails decides, so a stopped or incomplete app costs no probe.
 */
#include "containers/app_state.h"

#include <array>

#include "recipe/settings.h"

namespace velmo {

namespace {

bool runs(const ContainerTable& table, const std::string& container) {
  const auto found = table.find(container);
  return found != table.end() && found->second.state == "running";
}

// A context without a prober cannot ask the app, which is the same as no answer.
bool answers(const CoreContext& context, const Recipe& recipe) {
  if (!context.prober) return false;
  const ProbeAnswer answer = context.prober(app_port(context.data_folder, recipe), recipe.ready_path, context.stop);
  // Only a 2xx status counts: 204 means ready, while a redirect such as 302 leaves the app
  // "starting".
  return answer.answered && answer.status >= 200 && answer.status <= 299;
}

}  // namespace

std::string AppState::shown() const {
  switch (kind) {
    case Kind::NotInstalled: return "not installed";
    case Kind::ContainerState: return container_state;
    case Kind::PartlyRunning: return "partly running";
    case Kind::Starting: return "starting";
    case Kind::Ready: return "ready";
  }
  // Reached only when kind holds none of the listed values; it gives every path a return value.
  return container_state;
}

AppState app_state(const CoreContext& context, const Recipe& recipe, const ContainerTable& table) {
  const auto own = table.find(recipe.container);
  if (own == table.end()) return AppState{AppState::Kind::NotInstalled, {}};
  if (own->second.state != "running") return AppState{AppState::Kind::ContainerState, own->second.state};
  for (const Helper& helper : recipe.helpers) {
    if (!runs(table, helper.container)) return AppState{AppState::Kind::PartlyRunning, {}};
  }
  return AppState{answers(context, recipe) ? AppState::Kind::Ready : AppState::Kind::Starting, {}};
}

// Compares whole words, case included; "paused" is not among them.
bool is_stopped_state(const std::string& state) {
  static const std::array<std::string, 5> kStopped = {"exited", "created", "stopped", "configured", "dead"};
  for (const std::string& stopped : kStopped) {
    if (state == stopped) return true;
  }
  return false;
}

}  // namespace velmo
