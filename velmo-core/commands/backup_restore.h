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
// "{id}-{stamp}" inside the base folder (default: "Velmo backups" beside the data folder),
// with the manifest of backup_manifest.h. The folder is always made by this backup: when the
// name is taken, "-2", "-3", ... is added. A running app is stopped for the copy and started
// again afterwards. Once the manifest is written the folder is read back from the disk and
// checked against it; a file that differs fails the backup and is named. Gives the backup
// folder.
Result<std::filesystem::path> backup_app(CoreContext& context, const Recipe& recipe,
                                         const std::optional<std::filesystem::path>& base);

// Puts a backup folder back into an app without data: the volumes it holds and its settings
// file. Nothing is written before every check passed, the check of the folder against its
// manifest first. Each volume is made anew and filled from its archive, then Podman's copy
// of it must match the archive's SHA-256; at the first failure every volume this restore
// made is removed again. A folder without a manifest (made by an older Velmo) is put back
// unchecked, as its "volumes.txt" names (without one every data volume of the app), and the
// output says so.
Outcome restore_app(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder);

}  // namespace velmo
