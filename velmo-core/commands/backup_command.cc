// backup and restore: an app's data volumes and settings file copied into a folder with
// Podman's volume export, and put back with volume import into an app without data.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "commands/app_argument.h"
#include "recipe/settings.h"
#include "commands/backup_stamp.h"
#include "commands/command_handlers.h"
#include "containers/app_state.h"
#include "containers/runtime.h"
#include "containers/start_app.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

Result<Runtime> podman_runtime(CoreContext& context) {
  Result<Runtime> runtime = detect_runtime(*context.runner);
  if (!runtime) return runtime;
  if (runtime->program != "podman") {
    return fail("Backups need Podman. " + runtime->display_name + " has no command to copy an app's data volumes.");
  }
  return runtime;
}

bool volume_exists(CoreContext& context, const std::string& volume) {
  return run_command(*context.runner, "podman", {"volume", "exists", volume}).ok();
}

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

Result<std::filesystem::path> base_folder(const CoreContext& context, const Words& words) {
  if (words.size() >= 3) return path_from_text(words[2]);
  const std::filesystem::path parent = context.data_folder.parent_path();
  if (parent.empty() || parent == context.data_folder) {
    return fail("No folder for backups was found. Name one: velmo backup <app> <folder>");
  }
  return parent / "Velmo backups";
}

Result<std::vector<std::string>> stop_running(CoreContext& context, const Runtime& runtime, const Recipe& recipe) {
  std::vector<std::string> running;
  for (const std::string& name : app_containers(recipe)) {
    const auto found = runtime.containers.find(name);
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
    const std::string archive = (folder / (volume + ".tar")).string();
    Outcome exported = run_attached_command(*context.runner, "podman", {"volume", "export", volume, "-o", archive},
                                            {}, OutputMode::ErrorsOnly, "volume export " + volume);
    if (!exported) return exported;
  }
  return Outcome::success();
}

Outcome backup_app(CoreContext& context, const Recipe& recipe, const Words& words) {
  Result<Runtime> runtime = podman_runtime(context);
  if (!runtime) return runtime.failure();
  std::vector<std::string> volumes;
  for (const std::string& volume : app_volumes(recipe)) {
    if (volume_exists(context, volume)) volumes.push_back(volume);
  }
  if (volumes.empty()) return fail(recipe.name + " has no data on this computer yet.");
  Result<std::filesystem::path> base = base_folder(context, words);
  if (!base) return base.failure();
  const std::filesystem::path folder = *base / (recipe.id + "-" + backup_stamp(context.wall_now()));
  Outcome made = create_private_folders(folder);
  if (!made) return fail(folder.string() + " could not be made: " + made.message());
  const std::filesystem::path settings = settings_path(context.data_folder, recipe.id);
  if (is_file(settings)) {
    Outcome copied = copy_private(settings, folder / "settings.env");
    if (!copied) return fail("The settings could not be copied: " + copied.message());
  }
  Result<std::vector<std::string>> stopped = stop_running(context, *runtime, recipe);
  if (!stopped) return stopped.failure();
  const Outcome exported = export_volumes(context, volumes, folder);
  if (!stopped->empty()) {
    Result<Runtime> again = detect_runtime(*context.runner);
    if (!again) return again.failure();
    Result<std::uint16_t> started = start_with_uses(context, *again, context.catalogue, recipe);
    if (!started) return started.failure();
  }
  if (!exported) return exported;
  write_line(context, recipe.name + " is backed up in " + folder.string() +
                          ". Keep the whole folder: it holds the app's data and its passwords.");
  return Outcome::success();
}

// Every refusal comes before anything is written.
Outcome check_restorable(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder,
                         const std::string& folder_word) {
  const std::vector<std::string> volumes = app_volumes(recipe);
  std::vector<std::string> missing;
  for (const std::string& volume : volumes) {
    if (!is_file(folder / (volume + ".tar"))) missing.push_back(volume + ".tar");
  }
  if (!missing.empty()) {
    return fail(folder_word + " is not a backup of " + recipe.name + ": " + join(missing, ", ") + " is missing.");
  }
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
  if (!is_file(backup)) return Outcome::success();
  const std::filesystem::path settings = settings_path(context.data_folder, recipe.id);
  Outcome made = create_private_folders(settings.parent_path());
  if (!made) return fail("The settings could not be put back: " + made.message());
  Result<std::string> text = read_file(backup);
  if (!text) return fail("The settings could not be put back: " + text.message());
  Outcome written = write_file_atomically(settings, std::filesystem::path(settings) += ".next", *text);
  if (!written) return fail("The settings could not be put back: " + written.message());
  return Outcome::success();
}

Outcome restore_app(CoreContext& context, const Recipe& recipe, const std::string& folder_word) {
  Result<Runtime> runtime = podman_runtime(context);
  if (!runtime) return runtime.failure();
  const std::filesystem::path folder = path_from_text(folder_word);
  Outcome restorable = check_restorable(context, recipe, folder, folder_word);
  if (!restorable) return restorable;
  for (const std::string& volume : app_volumes(recipe)) {
    write_line(context, "Putting back " + volume + " ...");
    Outcome created = run_command(*context.runner, "podman", {"volume", "create", volume});
    if (!created) return created;
    const std::string archive = (folder / (volume + ".tar")).string();
    Outcome imported = run_attached_command(*context.runner, "podman", {"volume", "import", volume, archive}, {},
                                            OutputMode::ErrorsOnly, "volume import " + volume);
    if (!imported) return imported;
  }
  Outcome settings = restore_settings(context, recipe, folder);
  if (!settings) return settings;
  write_line(context, recipe.name + " is restored. Start it: velmo start " + recipe.id);
  return Outcome::success();
}

}  // namespace

Outcome backup(CoreContext& context, const Words& words) {
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  return backup_app(context, *recipe, words);
}

Outcome restore(CoreContext& context, const Words& words) {
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  return restore_app(context, *recipe, words[2]);
}

}  // namespace velmo
