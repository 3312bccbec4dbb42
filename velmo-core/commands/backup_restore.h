// Backing up and restoring an app without words: what "backup" and "restore" do, for the
// console's handlers and the desktop program alike. Both need Podman, whose volume export
// and import do the copying, and both hold the app's lock while they copy. A backup holds
// the app's secrets, so everything it makes is its owner's alone. Progress lines go to the
// context's output; the caller words the result.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "context/context.h"
#include "recipe/recipe.h"

namespace velmo {

// Copies the app's data volumes that exist (each "{volume}.tar"), the names of those
// volumes ("volumes.txt") and its settings file ("settings.env") into a new folder
// "{id}-{stamp}" inside the base folder (default: "Velmo backups" beside the data folder).
// The folder is always made by this backup: when the name is taken, "-2", "-3", ... is
// added. A running app is stopped for the copy and started again afterwards. Gives the
// backup folder.
Result<std::filesystem::path> backup_app(CoreContext& context, const Recipe& recipe,
                                         const std::optional<std::filesystem::path>& base);

// Puts a backup folder back into an app without data: the volumes it holds (by its
// "volumes.txt"; a folder without one must hold every data volume of the app) and its
// settings file. Nothing is written before every check passed.
Outcome restore_app(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder);

}  // namespace velmo
