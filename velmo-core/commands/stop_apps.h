// Stopping apps without words: what "stop <app>" and "stop --all" do, for the console's
// handlers and the desktop program alike. Stopping never touches an app's data or settings,
// and an app the user stopped is not brought back by resume. The caller words the result;
// failures are final messages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "context/context.h"
#include "recipe/recipe.h"

namespace velmo {

enum class Stopped { Now, Already };

// Deletes the app's running marker first (the user said stop, whatever follows), then, under
// the app's lock and from a listing made under it, deletes it again and stops its containers
// that run. Fails with the runtime's message,
// "{name} is not installed." or the first stop that failed.
Result<Stopped> stop_app(CoreContext& context, const Recipe& recipe);

struct StoppedApps {
  bool runtime_answered = true;
  // Display names of the apps with a container stopped here; an app whose recipe was taken
  // out while its containers stayed shows as "{id} (whose recipe is no longer in the list)".
  std::vector<std::string> names;
  // Podman's machine, where there is one and nothing runs on it any more: stopped, or the
  // message why it keeps running. Nothing when it was not asked to stop.
  std::optional<Outcome> machine;
};

// Deletes every app's marker first, then stops every app's running containers, each app
// under its lock, and then the running containers with Velmo's app label of apps that are
// not in the catalogue. Without a runtime nothing runs, which is no failure; the first stop that
// fails is.
Result<StoppedApps> stop_all_apps(CoreContext& context);

}  // namespace velmo
