// The typed operations with the console's sentences about them, for the console's handlers
// and the desktop program's jobs alike, so that both say the same. Each writes its sentence
// to the context's output when it succeeds and gives the operation's failure as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "context/context.h"
#include "recipe/recipe.h"

namespace velmo {

// "{name} is stopped." or "{name} is already stopped."
Outcome stop_app_and_say(CoreContext& context, const Recipe& recipe);
// What stopped, or that nothing ran or no runtime answers; then Podman's machine, if it went.
Outcome stop_every_app_and_say(CoreContext& context);
// "{name} is removed. Its data volumes and settings are kept."
Outcome remove_app_and_say(CoreContext& context, const Recipe& recipe);
// "No app was left running, ..." when none was marked; a started app says so itself.
Outcome resume_apps_and_say(CoreContext& context);
// "{name} is backed up in {folder}. Keep the whole folder: ..."
Outcome backup_app_and_say(CoreContext& context, const Recipe& recipe,
                           const std::optional<std::filesystem::path>& base);
// Lets the version an update kept go: "The previous version of {name} is let go; its data
// copy of {size} is deleted." or "{name} keeps no previous version."
Outcome let_go_previous_and_say(CoreContext& context, const Recipe& recipe);
// "The model {name} is ready. In Open WebUI, choose it at the top of a new chat."
Outcome fetch_model_and_say(CoreContext& context, const std::optional<std::string>& name);

}  // namespace velmo
