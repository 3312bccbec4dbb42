/*
 * Makes a backup of an app and proves it against what lies on the disk. backup_app holds the app's
 * lock while it picks the existing volumes, copies the settings, stops the running containers and
 * exports; then it gives up the lock, starts the app again and checks the folder. The archive
 * records link the halves: export_volumes measures each archive, and prove_backup writes those
 * sums into the manifest and reads the files again. The outcome of the export is held until the
 * restart has been tried, so a failed copy does not leave the app stopped without an attempt to
 * start it.
 */
#include "commands/backup_restore.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "catalogue/builtin_recipes.h"
#include "catalogue/recipe_store.h"
#include "commands/backup_manifest.h"
#include "commands/backup_proof.h"
#include "commands/backup_shared.h"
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

constexpr int kFolderNameTries = 100;

// The copy holds the app's secrets, so it is readable by its owner only.
Outcome copy_private(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Reading and writing anew, unlike a file system copy, does not carry the source's permissions
  // over.
  Result<std::string> text = read_file(from);
  if (!text) return text.failure();
  return write_private_file(to, *text);
}

Result<std::filesystem::path> base_folder(const CoreContext& context,
                                          const std::optional<std::filesystem::path>& base) {
  if (base) return *base;
  const std::filesystem::path parent = context.data_folder.parent_path();
  // A data folder given as a bare relative name has an empty parent, and a root is its own parent;
  // neither has a place beside it. /srv/velmo gives "/srv/Velmo backups".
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
  for (int n = 1; n <= kFolderNameTries; ++n) {
    const std::filesystem::path folder = n == 1 ? first : base / (name + "-" + std::to_string(n));
    // Three answers: a failure ends the search, false means the name is taken and the next is
    // tried, true means this call made the folder. The names run from the plain one through "-2"
    // to "-100".
    Result<bool> made = make_new_private_folder(folder);
    if (!made) return fail(text_from_path(folder) + " could not be made: " + made.message());
    if (*made) return folder;
  }
  return fail(text_from_path(first) + " could not be made: " + system_error_text(EEXIST));
}

// Stops the app's containers that the runtime lists as running and gives their names. An empty
// list tells backup_app to start nothing afterwards, so an app that was already stopped stays
// stopped.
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

// Each archive is hashed as soon as Podman has written it, while nothing else has touched it.
Result<std::vector<ArchiveRecord>> export_volumes(CoreContext& context, const std::vector<std::string>& volumes,
                                                  const std::filesystem::path& folder) {
  std::vector<ArchiveRecord> records;
  for (const std::string& volume : volumes) {
    write_line(context, "Copying " + volume + " ...");
    const std::filesystem::path archive = archive_path(folder, volume);
    Outcome exported = run_attached_command(*context.runner, "podman",
                                            {"volume", "export", volume, "-o", text_from_path(archive)}, {},
                                            OutputMode::ErrorsOnly, "volume export " + volume,
                                            output_to_sink(context));
    if (!exported) {
      // A cut-off archive must not pass for a copy of the volume.
      std::error_code ignored;
      std::filesystem::remove(archive, ignored);
      return exported.failure();
    }
    // Podman writes the archive readable by everyone.
    Outcome narrowed = make_owner_only(archive);
    if (!narrowed) return fail("The copy of " + volume + " could not be made private: " + narrowed.message());
    // The sum is taken from the file on the disk, so the record describes what a later read has to
    // find.
    Result<FileSum> sum = sum_file(archive);
    if (!sum) return fail("The copy of " + volume + " could not be read back: " + sum.message());
    records.push_back({volume, sum->bytes, sum->sha256});
  }
  // Written only after every export succeeded, one name a line; a restore reads this list when the
  // folder has no manifest.
  std::string names;
  for (const std::string& volume : volumes) names += volume + "\n";
  Outcome listed = write_private_file(folder / kVolumesFile, names);
  if (!listed) return fail("The list of copied volumes could not be written: " + listed.message());
  return records;
}

// The digest of the recipe's text, or kUnknownDigest when that text cannot be found or read: a
// backup does not fail over it.
std::string recipe_sha256(const CoreContext& context, const Recipe& recipe) {
  if (recipe.built_in) {
    const std::vector<Recipe>& recipes = builtin_recipes();
    const std::vector<std::string> texts = builtin_recipe_texts();
    // The two lists are matched by position, so the text at i must belong to the recipe at i; the
    // double bound keeps the index inside the shorter one.
    for (std::size_t i = 0; i < recipes.size() && i < texts.size(); ++i) {
      if (recipes[i].id == recipe.id) return sha256_hex(texts[i]);
    }
    return std::string(kUnknownDigest);
  }
  Result<std::string> text = read_recipe_file(recipes_folder(context.data_folder) / (recipe.id + ".yaml"));
  return text ? sha256_hex(*text) : std::string(kUnknownDigest);
}

// Writes the manifest, then reads the whole folder back from the disk against it: a backup
// is only reported once what lies on the disk is known to be what was written.
Outcome prove_backup(const CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder,
                     std::vector<ArchiveRecord> archives) {
  BackupManifest manifest;
  manifest.app = recipe.id;
  manifest.recipe_sha256 = recipe_sha256(context, recipe);
  manifest.images = app_images(recipe);
  manifest.archives = std::move(archives);
  // An app without a settings file leaves settings_sha256 unset, and the check then asks for none.
  // The sum comes from the copy, so settings changed after the restart do not matter.
  if (is_file(folder / kBackupSettingsFile)) {
    Result<FileSum> sum = sum_file(folder / kBackupSettingsFile);
    if (!sum) return fail("The copy of the settings could not be read back: " + sum.message());
    manifest.settings_sha256 = sum->sha256;
  }
  Outcome written = write_private_file(folder / kManifestFile, manifest_text(manifest));
  if (!written) return fail("The backup's manifest could not be written: " + written.message());
  Result<BackupCheck> check = check_backup_folder(folder);
  if (!check) return check.failure();
  // whole() also asks for a manifest, so one that is gone by now fails the backup even with no
  // problem listed.
  if (!check->whole()) {
    return fail(problem_lines("The backup in " + text_from_path(folder) +
                                  " did not read back from the disk as it was written; make it again:",
                              check->problems));
  }
  return Outcome::success();
}

}  // namespace

Result<std::filesystem::path> backup_app(CoreContext& context, const Recipe& recipe,
                                         const std::optional<std::filesystem::path>& base) {
  Result<Runtime> runtime = podman_runtime(context);
  if (!runtime) return runtime.failure();
  // Taken before the volumes are looked up, so the choice of volumes and their export happen under
  // one lock.
  Result<AppLock> lock = lock_app(context, recipe, &*runtime);
  if (!lock) return lock.failure();
  std::vector<std::string> volumes;
  for (const std::string& volume : app_volumes(recipe)) {
    if (volume_exists(context, volume)) volumes.push_back(volume);
  }
  // Refused before any folder is made, so an app without data leaves no empty backup behind.
  if (volumes.empty()) return fail(recipe.name + " has no data on this computer yet.");
  Result<std::filesystem::path> base_path = base_folder(context, base);
  if (!base_path) return base_path.failure();
  Result<std::filesystem::path> folder =
      new_backup_folder(*base_path, recipe.id + "-" + backup_stamp(context.wall_now()));
  if (!folder) return folder.failure();
  const std::filesystem::path settings = settings_path(context.data_folder, recipe.id);
  if (is_file(settings)) {
    // Copied before anything is stopped: a failure here leaves the app running.
    Outcome copied = copy_private(settings, *folder / "settings.env");
    if (!copied) return fail("The settings could not be copied: " + copied.message());
  }
  Result<std::vector<std::string>> stopped = stop_running(context, *runtime, recipe);
  if (!stopped) return stopped.failure();
  // A failure is not returned yet, because the containers stopped above must first be started
  // again.
  Result<std::vector<ArchiveRecord>> exported = export_volumes(context, volumes, *folder);
  // The start takes the lock itself.
  lock->release();
  Outcome restarted = Outcome::success();
  if (!stopped->empty()) {
    // The first Runtime was read before the stop and still lists these containers as running, so
    // the start needs a fresh one.
    Result<Runtime> again = detect_runtime(context);
    if (!again) {
      restarted = again.failure();
    } else if (Result<std::uint16_t> started = start_with_uses(context, *again, context.catalogue, recipe); !started) {
      restarted = started.failure();
    }
  }
  // The archives are read again with the app back at work: it waits only for the export.
  const Outcome proven = exported ? prove_backup(context, recipe, *folder, std::move(*exported)) : exported.failure();
  // If the restart and the backup both failed, the restart's failure is the one returned. The
  // folder stays on the disk either way.
  if (!restarted) return restarted.failure();
  if (!proven) return proven.failure();
  return folder;
}

}  // namespace velmo
