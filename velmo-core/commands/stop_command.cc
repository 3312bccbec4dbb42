// stop <app> and stop --all: stopping never touches an app's data or settings.
#include <string>
#include <vector>

#include "base/text.h"
#include "commands/app_argument.h"
#include "recipe/settings.h"
#include "commands/command_handlers.h"
#include "containers/app_state.h"
#include "containers/runtime.h"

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

// An exited container may only be between two restarts of its restart policy (an app that
// crashes at once shows "exited" most of the time); "stop" ends the policy, so it is asked
// for those too. It succeeds on a container that is already down, and a failure changes
// nothing the user was told.
void end_restarts(CoreContext& context, const Runtime& runtime, const Recipe& recipe) {
  for (const std::string& name : app_containers(recipe)) {
    const auto found = runtime.containers.find(name);
    if (found != runtime.containers.end() && found->second.state == "exited") {
      (void)run_command(*context.runner, runtime.program, {"stop", name});
    }
  }
}

Outcome stop_containers(CoreContext& context, const Runtime& runtime,
                        const std::vector<std::string>& containers) {
  for (const std::string& container : containers) {
    Outcome stopped = run_command(*context.runner, runtime.program, {"stop", container});
    if (!stopped) return stopped;
  }
  return Outcome::success();
}

Outcome stop_one(CoreContext& context, const Recipe& recipe) {
  Result<Runtime> runtime = detect_runtime(*context.runner);
  if (!runtime) return runtime.failure();
  delete_running_marker(context.data_folder, recipe.id);
  bool installed = false;
  for (const std::string& name : app_containers(recipe)) installed |= runtime->containers.count(name) > 0;
  if (!installed) return fail(recipe.name + " is not installed.");
  const std::vector<std::string> running = running_containers(recipe, runtime->containers);
  end_restarts(context, *runtime, recipe);
  if (running.empty()) {
    write_line(context, recipe.name + " is already stopped.");
    return Outcome::success();
  }
  Outcome stopped = stop_containers(context, *runtime, running);
  if (!stopped) return stopped;
  write_line(context, recipe.name + " is stopped.");
  return Outcome::success();
}

// Podman's machine goes down only when nothing at all runs on it any more.
void stop_idle_machine(CoreContext& context, const Runtime& runtime) {
  if (context.system == System::Linux || runtime.program != "podman") return;
  auto listing = list_containers(*context.runner, runtime.program);
  const auto* table = std::get_if<ContainerTable>(&listing);
  if (table == nullptr) return;
  for (const auto& [name, entry] : *table) {
    if (!is_stopped_state(entry.state)) return;
  }
  Outcome stopped = run_command(*context.runner, runtime.program, {"machine", "stop"});
  write_line(context, stopped ? "Podman's machine is stopped too."
                              : "Podman's machine keeps running: " + stopped.message());
}

Outcome stop_all(CoreContext& context) {
  // Markers go first, so an app that cannot be stopped is still not brought back by resume.
  for (const Recipe& recipe : context.catalogue.recipes) delete_running_marker(context.data_folder, recipe.id);
  Result<Runtime> runtime = detect_runtime(*context.runner);
  if (!runtime) {
    write_line(context, "No container runtime answers, so no app is running.");
    return Outcome::success();
  }
  std::vector<std::string> stopped_names;
  for (const Recipe& recipe : context.catalogue.recipes) {
    const std::vector<std::string> running = running_containers(recipe, runtime->containers);
    end_restarts(context, *runtime, recipe);
    if (running.empty()) continue;
    Outcome stopped = stop_containers(context, *runtime, running);
    if (!stopped) return stopped;
    stopped_names.push_back(recipe.name);
  }
  write_line(context, stopped_names.empty() ? "No app was running."
                                            : "Stopped: " + join(stopped_names, ", ") + ". Their data stays.");
  stop_idle_machine(context, *runtime);
  return Outcome::success();
}

}  // namespace

Outcome stop(CoreContext& context, const Words& words) {
  if (words.size() >= 2 && words[1] == "--all") return stop_all(context);
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  return stop_one(context, *recipe);
}

}  // namespace velmo
