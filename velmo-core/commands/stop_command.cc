// stop <app> and stop --all: the words and the console's sentences over stop_apps.h.
#include <string>

#include "base/text.h"
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "commands/stop_apps.h"
#include "commands/worded_operations.h"

namespace velmo {

Outcome stop_every_app_and_say(CoreContext& context) {
  Result<StoppedApps> stopped = stop_all_apps(context);
  if (!stopped) return stopped.failure();
  // No answering runtime counts as success here, and neither names nor the machine is mentioned.
  if (!stopped->runtime_answered) {
    write_line(context, "No container runtime answers, so no app is running.");
    return Outcome::success();
  }
  write_line(context, stopped->names.empty() ? "No app was running."
                                             : "Stopped: " + join(stopped->names, ", ") + ". Their data stays.");
  // Two questions in one value: whether the machine was asked to stop at all, and then whether it
  // did. Unset, as on Linux, nothing is said. A machine that keeps running does not fail the
  // command, since the apps are already stopped.
  if (stopped->machine) {
    write_line(context, *stopped->machine ? "Podman's machine is stopped too."
                                          : "Podman's machine keeps running: " + stopped->machine->message());
  }
  return Outcome::success();
}

Outcome stop_app_and_say(CoreContext& context, const Recipe& recipe) {
  Result<Stopped> stopped = stop_app(context, recipe);
  if (!stopped) return stopped.failure();
  write_line(context, recipe.name + (*stopped == Stopped::Now ? " is stopped." : " is already stopped."));
  return Outcome::success();
}

Outcome stop(CoreContext& context, const Words& words) {
  // Checked before the app lookup, so "--all" is never looked up as an app. The size test keeps a
  // bare "stop" from reading past the words; app_argument deals with that case.
  if (words.size() >= 2 && words[1] == "--all") return stop_every_app_and_say(context);
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  return stop_app_and_say(context, *recipe);
}

}  // namespace velmo
