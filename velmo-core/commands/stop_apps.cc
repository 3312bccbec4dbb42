#include "commands/stop_apps.h"

#include <map>
#include <optional>
#include <set>
#include <variant>

#include "containers/app_lock.h"
#include "containers/app_state.h"
#include "containers/container_control.h"
#include "containers/runtime.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

// The app's containers the runtime holds that are not stopped yet.
std::vector<std::string> running_containers(const Recipe& recipe, const ContainerTable& table) {
  std::vector<std::string> running;
  for (const std::string& name : app_containers(recipe)) {
    const auto found = table.find(name);
    if (found != table.end() && !is_stopped_state(found->second.state)) running.push_back(name);
  }
  return running;
}

bool installed(const Recipe& recipe, const ContainerTable& table) {
  for (const std::string& name : app_containers(recipe)) {
    if (table.count(name) > 0) return true;
  }
  return false;
}

// An exited container may only be between two restarts of its restart policy (an app that
// crashes at once shows "exited" most of the time); "stop" ends the policy, so it is asked
// for those too. It succeeds on a container that is already down, and a failure changes
// nothing the user was told. Gives the containers seen in such a loop: found running again
// by the stop (where the API says so).
std::vector<std::string> stop_exited_containers(CoreContext& context, const Runtime& runtime, const Recipe& recipe) {
  std::vector<std::string> restarting;
  for (const std::string& name : app_containers(recipe)) {
    const auto found = runtime.containers.find(name);
    if (found == runtime.containers.end() || found->second.state != "exited") continue;
    bool found_running = false;
    (void)stop_container(context, runtime, name, &found_running);
    if (found_running) restarting.push_back(name);
  }
  return restarting;
}

// Stops what of the app runs; gives whether anything did. The caller holds the app's lock,
// and the table comes from a listing made under it. A container seen restarting (Docker
// lists it so; one listed as exited can be found running again) may come back after one
// stop, so its restarts are ended as after a failed start: all of the app's together, and
// only for those, so that an app without such a loop costs one stop per container as before.
Result<bool> stop_running(CoreContext& context, Runtime& runtime, const Recipe& recipe) {
  const std::vector<std::string> running = running_containers(recipe, runtime.containers);
  std::vector<std::string> restarting = stop_exited_containers(context, runtime, recipe);
  for (const std::string& container : running) {
    Outcome stopped = stop_container(context, runtime, container);
    if (!stopped) return stopped.failure();
    if (runtime.containers.at(container).state == "restarting") restarting.push_back(container);
  }
  if (!restarting.empty()) end_restarts(context, runtime, restarting);
  return !running.empty();
}

// Takes the app's lock before anything is decided: a start of it in another Velmo may be
// making its containers. The marker goes again under the lock, since such a start may have
// written it after the first deletion. Nothing: the app has no container.
Result<std::optional<bool>> stop_under_lock(CoreContext& context, Runtime& runtime, const Recipe& recipe) {
  Result<AppLock> lock = lock_app_if_present(context, recipe, runtime);
  if (!lock) return lock.failure();
  delete_running_marker(context.data_folder, recipe.id);
  if (!installed(recipe, runtime.containers)) return std::optional<bool>();
  Result<bool> stopped = stop_running(context, runtime, recipe);
  if (!stopped) return stopped.failure();
  return std::optional<bool>(*stopped);
}

// Containers with Velmo's app label whose app is not in the catalogue: its recipe was
// taken out while they were there. By app id, in the table's order.
std::map<std::string, std::vector<std::string>> running_without_recipe(const CoreContext& context,
                                                                      const ContainerTable& table) {
  std::set<std::string> known;
  for (const Recipe& recipe : context.catalogue.recipes) known.insert(recipe.id);
  std::map<std::string, std::vector<std::string>> found;
  for (const auto& [name, entry] : table) {
    if (entry.app_label.empty() || known.count(entry.app_label) > 0 || is_stopped_state(entry.state)) continue;
    found[entry.app_label].push_back(name);
  }
  return found;
}

// Podman's machine goes down only when nothing at all runs on it any more.
std::optional<Outcome> stop_idle_machine(CoreContext& context, const Runtime& runtime) {
  if (context.system == System::Linux || runtime.program != "podman") return std::nullopt;
  auto listing = list_containers(context, runtime.program);
  const auto* table = std::get_if<ContainerTable>(&listing);
  if (table == nullptr) return std::nullopt;
  for (const auto& [name, entry] : *table) {
    if (!is_stopped_state(entry.state)) return std::nullopt;
  }
  return run_command(*context.runner, runtime.program, {"machine", "stop"});
}

}  // namespace

Result<Stopped> stop_app(CoreContext& context, const Recipe& recipe) {
  delete_running_marker(context.data_folder, recipe.id);
  Result<Runtime> runtime = detect_runtime(context);
  if (!runtime) return runtime.failure();
  Result<std::optional<bool>> stopped = stop_under_lock(context, *runtime, recipe);
  if (!stopped) return stopped.failure();
  if (!*stopped) return fail(recipe.name + " is not installed.");
  return **stopped ? Stopped::Now : Stopped::Already;
}

Result<StoppedApps> stop_all_apps(CoreContext& context) {
  // Markers go first, so an app that cannot be stopped is still not brought back by resume.
  for (const Recipe& recipe : context.catalogue.recipes) delete_running_marker(context.data_folder, recipe.id);
  StoppedApps result;
  Result<Runtime> runtime = detect_runtime(context);
  if (!runtime) {
    result.runtime_answered = false;
    return result;
  }
  for (const Recipe& recipe : context.catalogue.recipes) {
    Result<std::optional<bool>> stopped = stop_under_lock(context, *runtime, recipe);
    if (!stopped) return stopped.failure();
    if (*stopped && **stopped) result.names.push_back(recipe.name);
  }
  // No start makes these any more, so no lock is taken for them.
  for (const auto& [id, containers] : running_without_recipe(context, runtime->containers)) {
    for (const std::string& container : containers) {
      Outcome stopped = stop_container(context, *runtime, container);
      if (!stopped) return stopped.failure();
    }
    result.names.push_back(id + " (whose recipe is no longer in the list)");
  }
  result.machine = stop_idle_machine(context, *runtime);
  return result;
}

}  // namespace velmo
