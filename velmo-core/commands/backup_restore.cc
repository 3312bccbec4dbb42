/*
 * Moves an app's Podman volumes and settings file into a backup folder and back again. Backing up
 * picks the volumes that exist, makes a folder, copies the settings, stops the running containers,
 * exports each volume and then starts the app. Restoring works out which volumes the folder holds,
 * runs its checks, fills each volume and writes the settings last. The two directions meet in the
 * folder's file names: one archive per volume, the list of volumes and the settings copy. Both
 * keep the app lock during the copying, so the order of steps around that lock matters.
 */
#include "commands/backup_restore.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "commands/backup_stamp.h"
#include "containers/app_lock.h"
#include "containers/app_state.h"
#include "containers/runtime.h"
#include "containers/start_app.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/private_paths.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

// Written by export_volumes and read by volumes_held, so both sides must agree on its name and its
// one-name-per-line form.
constexpr const char* kVolumesFile = "volumes.txt";
constexpr int kFolderNameTries = 100;

// Run first by both operations. Once it has passed, the volume commands below can name "podman"
// outright.
Result<Runtime> podman_runtime(CoreContext& context) {
  Result<Runtime> runtime = detect_runtime(context);
  if (!runtime) return runtime;
  if (runtime->program != "podman") {
    return fail("Backups need Podman. " + runtime->display_name + " has no command to copy an app's data volumes.");
  }
  return runtime;
}

// The answer is the command's outcome; its output is not looked at.
bool volume_exists(CoreContext& context, const std::string& volume) {
  return run_command(*context.runner, "podman", {"volume", "exists", volume}).ok();
}

// The error_code overload keeps a missing path from throwing; it just gives false, as a directory
// does.
bool is_file(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// The copy holds the app's secrets, so it is readable by its owner only.
Outcome copy_private(const std::filesystem::path& from, const std::filesystem::path& to) {
  Result<std::string> text = read_file(from);
  if (!text) return text.failure();
  return write_private_file(to, *text);
}

Result<std::filesystem::path> base_folder(const CoreContext& context,
                                          const std::optional<std::filesystem::path>& base) {
  if (base) return *base;
  // With a data folder /home/a/.vantro the parent is /home/a, so backups go to "/home/a/Velmo
  // backups".
  const std::filesystem::path parent = context.data_folder.parent_path();
  // A bare relative name such as "data" has an empty parent, and a root folder is its own parent;
  // neither gives a place beside the data folder.
  if (parent.empty() || parent == context.data_folder) {
    return fail("No folder for backups was found. Name one: velmo backup <app> <folder>");
  }
  return parent / "Velmo backups";
}

// A name anyone can predict, in a folder others may write to: what is there already may be
// theirs, or a link to a file of the user's, so the backup goes into a folder it makes.
Result<std::filesystem::path> new_backup_folder(const std::filesystem::path& base, const std::string& name) {
  const std::filesystem::path first = base / name;
  if (Outcome made = create_private_folders(base); !made) {
    return fail(text_from_path(first) + " could not be made: " + made.message());
  }
  // Try 1 uses the plain name, try 2 adds "-2", and the last one adds "-100".
  for (int n = 1; n <= kFolderNameTries; ++n) {
    const std::filesystem::path folder = n == 1 ? first : base / (name + "-" + std::to_string(n));
    Result<bool> made = make_new_private_folder(folder);
    if (!made) return fail(text_from_path(folder) + " could not be made: " + made.message());
    // False means the name is taken, so the next one is tried. A real error has already ended the
    // loop above, since another name would not cure it.
    if (*made) return folder;
  }
  return fail(text_from_path(first) + " could not be made: " + system_error_text(EEXIST));
}

// Gives the names it stopped. backup_app reads an empty result as "nothing ran", and then leaves
// the app stopped after the copy.
Result<std::vector<std::string>> stop_running(CoreContext& context, const Runtime& runtime, const Recipe& recipe) {
  std::vector<std::string> running;
  for (const std::string& name : app_containers(recipe)) {
    const auto found = runtime.containers.find(name);
    // The state comes from the runtime answer taken earlier; a container that was never made is
    // simply not in the map.
    if (found != runtime.containers.end() && found->second.state == "running") running.push_back(name);
  }
  if (running.empty()) return running;
  write_line(context, "Stopping " + recipe.name + " for the copy ...");
  for (const std::string& name : running) {
    Outcome stopped = run_command(*context.runner, runtime.program, {"stop", name});
    if (!stopped) return stopped.failure();
  }
  return running;
}

Outcome export_volumes(CoreContext& context, const std::vector<std::string>& volumes,
                       const std::filesystem::path& folder) {
  for (const std::string& volume : volumes) {
    write_line(context, "Copying " + volume + " ...");
    const std::filesystem::path archive = folder / (volume + ".tar");
    Outcome exported = run_attached_command(*context.runner, "podman",
                                            {"volume", "export", volume, "-o", text_from_path(archive)}, {},
                                            OutputMode::ErrorsOnly, "volume export " + volume,
                                            output_to_sink(context));
    if (!exported) {
      // A cut-off archive must not pass for a copy of the volume.
      std::error_code ignored;
      // The error code is dropped so that a failed removal cannot hide the export's own failure.
      std::filesystem::remove(archive, ignored);
      return exported;
    }
    // Podman writes the archive readable by everyone.
    Outcome narrowed = make_owner_only(archive);
    if (!narrowed) return fail("The copy of " + volume + " could not be made private: " + narrowed.message());
  }
  // The list is written only after every export succeeded, so its presence marks a complete set of
  // archives.
  std::string names;
  for (const std::string& volume : volumes) names += volume + "\n";
  Outcome listed = write_private_file(folder / kVolumesFile, names);
  if (!listed) return fail("The list of copied volumes could not be written: " + listed.message());
  return Outcome::success();
}

// The data volumes the backup holds: those its list names, or, for a folder without a list,
// every data volume of the app.
std::vector<std::string> volumes_held(const Recipe& recipe, const std::filesystem::path& folder) {
  const std::vector<std::string> volumes = app_volumes(recipe);
  const ReadAttempt list = read_file_if_exists(folder / kVolumesFile);
  // Any status but Read counts as no list, and then check_restorable asks for an archive of every
  // volume of the app.
  if (list.status != ReadStatus::Read) return volumes;
  std::vector<std::string> listed;
  for (const std::string& line : split_lines(list.text)) listed.emplace_back(trim(line));
  std::vector<std::string> held;
  // Walking the recipe's volumes rather than the list means a name found only in the file never
  // reaches a path or a Podman command. It also keeps the recipe's order and drops duplicates.
  for (const std::string& volume : volumes) {
    if (std::find(listed.begin(), listed.end(), volume) != listed.end()) held.push_back(volume);
  }
  return held.empty() ? volumes : held;  // a list of none of this app's volumes is another app's
}

// Every refusal comes before anything is written.
Outcome check_restorable(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder,
                         const std::vector<std::string>& held) {
  // All missing archives are gathered first, so one message names them all.
  std::vector<std::string> missing;
  for (const std::string& volume : held) {
    if (!is_file(folder / (volume + ".tar"))) missing.push_back(volume + ".tar");
  }
  if (!missing.empty()) {
    return fail(text_from_path(folder) + " is not a backup of " + recipe.name + ": " + join(missing, ", ") + " is missing.");
  }
  const std::vector<std::string> volumes = app_volumes(recipe);
  // This looks at every volume of the app, not just the held ones. If the backup holds a but the
  // app also has b, an existing b still refuses the restore, which keeps old and restored data
  // from mixing.
  for (const std::string& volume : volumes) {
    if (volume_exists(context, volume)) {
      return fail(recipe.name + " still has data on this computer, in " + volume +
                  ". A backup goes back only into an app without data, so nothing is written over. To replace the "
                  "data: velmo remove " + recipe.id + ", then \"podman volume rm " + join(volumes, " ") +
                  "\", then restore again.");
    }
  }
  return Outcome::success();
}

Outcome restore_settings(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder) {
  const std::filesystem::path backup = folder / "settings.env";
  // backup_app leaves this file out when the app had no settings, so its absence is no error and
  // the present settings stay as they are.
  if (!is_file(backup)) return Outcome::success();
  const std::filesystem::path settings = settings_path(context.data_folder, recipe.id);
  Outcome made = create_private_folders(settings.parent_path());
  if (!made) return fail("The settings could not be put back: " + made.message());
  Result<std::string> text = read_file(backup);
  if (!text) return fail("The settings could not be put back: " + text.message());
  // The temporary file sits beside its target because a rename can replace a file in one step only
  // within one file system.
  Outcome written = write_file_atomically(settings, settings.parent_path() / kSettingsTemporaryStem, *text);
  if (!written) return fail("The settings could not be put back: " + written.message());
  return Outcome::success();
}

}  // namespace

Result<std::filesystem::path> backup_app(CoreContext& context, const Recipe& recipe,
                                         const std::optional<std::filesystem::path>& base) {
  Result<Runtime> runtime = podman_runtime(context);
  if (!runtime) return runtime.failure();
  Result<AppLock> lock = lock_app(context, recipe, &*runtime);
  if (!lock) return lock.failure();
  std::vector<std::string> volumes;
  // A volume that does not exist yet is left out here, and so out of the list in the backup too.
  for (const std::string& volume : app_volumes(recipe)) {
    if (volume_exists(context, volume)) volumes.push_back(volume);
  }
  // Refusing before the folder is made leaves no empty backup behind.
  if (volumes.empty()) return fail(recipe.name + " has no data on this computer yet.");
  Result<std::filesystem::path> base_path = base_folder(context, base);
  if (!base_path) return base_path.failure();
  // For the id n8n this gives n8n-2025-06-30-0905; a second backup in the same minute gets
  // n8n-2025-06-30-0905-2.
  Result<std::filesystem::path> folder =
      new_backup_folder(*base_path, recipe.id + "-" + backup_stamp(context.wall_now()));
  if (!folder) return folder.failure();
  const std::filesystem::path settings = settings_path(context.data_folder, recipe.id);
  // The settings are copied before anything is stopped, so a failure here leaves a running app
  // running.
  if (is_file(settings)) {
    Outcome copied = copy_private(settings, *folder / "settings.env");
    if (!copied) return fail("The settings could not be copied: " + copied.message());
  }
  Result<std::vector<std::string>> stopped = stop_running(context, *runtime, recipe);
  if (!stopped) return stopped.failure();
  // The outcome is kept, not returned at once, so that an app stopped for the copy is started
  // again even when the copy failed.
  const Outcome exported = export_volumes(context, volumes, *folder);
  // The start takes the lock itself.
  lock->release();
  if (!stopped->empty()) {
    // The first answer still shows the containers as running, so the start gets a fresh one.
    Result<Runtime> again = detect_runtime(context);
    if (!again) return again.failure();
    Result<std::uint16_t> started = start_with_uses(context, *again, context.catalogue, recipe);
    if (!started) return started.failure();
  }
  if (!exported) return exported.failure();
  return folder;
}

Outcome restore_app(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder) {
  Result<Runtime> runtime = podman_runtime(context);
  if (!runtime) return runtime.failure();
  // Held until the function returns, so the checks and the writing that relies on them happen
  // under one lock.
  Result<AppLock> lock = lock_app(context, recipe);
  if (!lock) return lock.failure();
  const std::vector<std::string> held = volumes_held(recipe, folder);
  Outcome restorable = check_restorable(context, recipe, folder, held);
  if (!restorable) return restorable;
  for (const std::string& volume : held) {
    write_line(context, "Putting back " + volume + " ...");
    // Podman imports only into a volume that exists already.
    Outcome created = run_command(*context.runner, "podman", {"volume", "create", volume});
    if (!created) return created;
    // The folder is the user's word: after "--" it cannot be taken for an option.
    const std::string archive = text_from_path(folder / (volume + ".tar"));
    Outcome imported = run_attached_command(*context.runner, "podman", {"volume", "import", "--", volume, archive},
                                            {}, OutputMode::ErrorsOnly, "volume import " + volume,
                                            output_to_sink(context));
    if (!imported) {
      // A volume filled part-way (a failed or stopped import) must not pass for the app's data.
      (void)run_command(*context.runner, "podman", {"volume", "rm", "-f", volume});
      return imported;
    }
  }
  // Settings come last: when a volume fails, the app's settings file has not been touched.
  return restore_settings(context, recipe, folder);
}

}  // namespace velmo
