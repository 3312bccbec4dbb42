// restore_app of backup_restore.h: a backup folder put back into an app without data.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "commands/backup_manifest.h"
#include "commands/backup_proof.h"
#include "commands/backup_restore.h"
#include "commands/backup_shared.h"
#include "containers/app_lock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/private_paths.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

// The data volumes the backup holds: those its list names, or, for a folder without a list,
// every data volume of the app.
std::vector<std::string> volumes_listed(const Recipe& recipe, const std::filesystem::path& folder) {
  const std::vector<std::string> volumes = app_volumes(recipe);
  const ReadAttempt list = read_file_if_exists(folder / kVolumesFile);
  if (list.status != ReadStatus::Read) return volumes;
  std::vector<std::string> listed;
  for (const std::string& line : split_lines(list.text)) listed.emplace_back(trim(line));
  std::vector<std::string> held;
  for (const std::string& volume : volumes) {
    if (std::find(listed.begin(), listed.end(), volume) != listed.end()) held.push_back(volume);
  }
  return held.empty() ? volumes : held;  // a list of none of this app's volumes is another app's
}

// The app's volumes that the manifest holds an archive of, each with its record.
std::vector<ArchiveRecord> volumes_in_manifest(const Recipe& recipe, const BackupManifest& manifest) {
  std::vector<ArchiveRecord> held;
  for (const std::string& volume : app_volumes(recipe)) {
    for (const ArchiveRecord& archive : manifest.archives) {
      if (archive.volume == volume) held.push_back(archive);
    }
  }
  return held;
}

// Every refusal comes before anything is written.
Outcome check_restorable(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder,
                         const std::vector<std::string>& held) {
  std::vector<std::string> missing;
  for (const std::string& volume : held) {
    if (!is_file(archive_path(folder, volume))) missing.push_back(volume + ".tar");
  }
  if (!missing.empty()) {
    return fail(text_from_path(folder) + " is not a backup of " + recipe.name + ": " + join(missing, ", ") + " is missing.");
  }
  const std::vector<std::string> volumes = app_volumes(recipe);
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

// Podman's copy of a volume just filled from an archive is that archive byte for byte, so
// the copy's digest tells whether the volume holds what was backed up. The copy goes into a
// scratch folder of the app's, made under its lock like a run's, so that a Velmo that dies
// meanwhile leaves nothing the next holder does not clear away.
Outcome check_put_back(CoreContext& context, const Recipe& recipe, const ArchiveRecord& record) {
  const std::filesystem::path app = app_folder(context.data_folder, recipe.id);
  Outcome made = create_private_folders(app);
  if (!made) return fail(text_from_path(app) + " could not be made: " + made.message());
  Result<PrivateScratchFolder> scratch = PrivateScratchFolder::make(app, kRunFolderPrefix);
  if (!scratch) return fail("No folder for checking " + record.volume + " could be made: " + scratch.message());
  const std::filesystem::path copy = archive_path(scratch->path(), record.volume);
  Outcome exported = run_attached_command(*context.runner, "podman",
                                          {"volume", "export", record.volume, "-o", text_from_path(copy)}, {},
                                          OutputMode::ErrorsOnly, "volume export " + record.volume,
                                          output_to_sink(context));
  if (!exported) return exported;
  Result<FileSum> sum = sum_file(copy);
  if (!sum) return fail("Podman's copy of " + record.volume + " could not be read: " + sum.message());
  if (sum->bytes != record.bytes || sum->sha256 != record.sha256) {
    return fail(record.volume + " did not come back as the backup holds it: Podman's copy of it differs from " +
                record.volume + ".tar.");
  }
  return Outcome::success();
}

// Takes out the volumes a failed restore made, last first, so that neither the next restore
// nor the app's next start finds part of a backup. "volume rm" without -f: with it Podman
// would also remove any container that uses the volume.
std::string remove_made(CoreContext& context, const std::vector<std::string>& made) {
  std::vector<std::string> kept;
  for (auto volume = made.rbegin(); volume != made.rend(); ++volume) {
    if (!run_command(*context.runner, "podman", {"volume", "rm", *volume})) kept.insert(kept.begin(), *volume);
  }
  if (kept.empty()) return {};
  return "\n" + join(kept, ", ") + (kept.size() == 1 ? " holds" : " hold") +
         " part of the backup and could not be removed. Remove " + (kept.size() == 1 ? "it" : "them") +
         " before the app starts: podman volume rm " + join(kept, " ");
}

// The marker names every volume before it is made: a restore cut off anywhere leaves no
// volume it does not name.
Outcome mark_restoring(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder,
                       const std::vector<std::string>& volumes) {
  std::string text = text_from_path(folder) + "\n";
  for (const std::string& volume : volumes) text += volume + "\n";
  const std::filesystem::path marker = restore_marker(context.data_folder, recipe.id);
  if (Outcome made = create_private_folders(marker.parent_path()); !made) return made;
  return write_private_file(marker, text);
}

void unmark_restoring(CoreContext& context, const Recipe& recipe) {
  std::error_code ignored;
  std::filesystem::remove(restore_marker(context.data_folder, recipe.id), ignored);
}

// A restore that was cut off (the program ended, the computer went down) left part of a
// backup in the volumes it names: they go before anything else is decided.
Outcome take_out_cut_off_restore(CoreContext& context, const Recipe& recipe) {
  const ReadAttempt marker = read_file_if_exists(restore_marker(context.data_folder, recipe.id));
  if (marker.status != ReadStatus::Read) return Outcome::success();
  const std::vector<std::string> lines = split_lines(marker.text);
  const std::vector<std::string> volumes(lines.size() > 1 ? lines.begin() + 1 : lines.end(), lines.end());
  const std::vector<std::string> own = app_volumes(recipe);
  std::vector<std::string> made;
  for (const std::string& volume : volumes) {
    // Only the app's own volumes, whatever the file says.
    if (std::find(own.begin(), own.end(), volume) != own.end() && volume_exists(context, volume)) made.push_back(volume);
  }
  if (!made.empty()) {
    write_line(context, "A restore of " + recipe.name + " was cut off before it ended; the part of a backup it had "
                            "put back goes first (" + join(made, ", ") + ").");
  }
  const std::string kept = remove_made(context, made);
  if (!kept.empty()) return fail("The restore could not begin:" + kept);
  unmark_restoring(context, recipe);
  return Outcome::success();
}

// The marker stays while a volume that holds part of the backup could not be removed.
std::string remove_made_and_unmark(CoreContext& context, const Recipe& recipe, const std::vector<std::string>& made) {
  std::string kept = remove_made(context, made);
  if (kept.empty()) unmark_restoring(context, recipe);
  return kept;
}

Outcome put_back_volumes(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder,
                         const std::vector<std::string>& held, const std::vector<ArchiveRecord>& records) {
  std::vector<std::string> made;
  if (Outcome marked = mark_restoring(context, recipe, folder, held); !marked) {
    return fail("The restore could not note what it does, so it did not begin: " + marked.message());
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    const std::string& volume = held[i];
    write_line(context, "Putting back " + volume + " ...");
    Outcome created = run_command(*context.runner, "podman", {"volume", "create", volume});
    if (!created) return fail(created.message() + remove_made_and_unmark(context, recipe, made));
    made.push_back(volume);
    // The folder is the user's word: after "--" it cannot be taken for an option.
    Outcome imported = run_attached_command(*context.runner, "podman",
                                            {"volume", "import", "--", volume, text_from_path(archive_path(folder, volume))},
                                            {}, OutputMode::ErrorsOnly, "volume import " + volume,
                                            output_to_sink(context));
    if (!imported) return fail(imported.message() + remove_made_and_unmark(context, recipe, made));
    if (i < records.size()) {
      Outcome checked = check_put_back(context, recipe, records[i]);
      if (!checked) return fail(checked.message() + " Nothing was put back." + remove_made_and_unmark(context, recipe, made));
    }
  }
  return Outcome::success();
}

Outcome restore_settings(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder) {
  const std::filesystem::path backup = folder / kBackupSettingsFile;
  const std::filesystem::path settings = settings_path(context.data_folder, recipe.id);
  Outcome made = create_private_folders(settings.parent_path());
  if (!made) return fail("The settings could not be put back: " + made.message());
  Result<std::string> text = read_file(backup);
  if (!text) return fail("The settings could not be put back: " + text.message());
  Outcome written = write_file_atomically(settings, settings.parent_path() / kSettingsTemporaryStem, *text);
  if (!written) return fail("The settings could not be put back: " + written.message());
  return Outcome::success();
}

}  // namespace

Outcome restore_app(CoreContext& context, const Recipe& recipe, const std::filesystem::path& folder) {
  Result<Runtime> runtime = podman_runtime(context);
  if (!runtime) return runtime.failure();
  Result<AppLock> lock = lock_app(context, recipe);
  if (!lock) return lock.failure();
  if (Outcome taken_out = take_out_cut_off_restore(context, recipe); !taken_out) return taken_out;
  // A folder that is not there gets the refusal that names the archives it lacks.
  Result<BackupCheck> check = check_backup_folder(folder);
  if (check && !check->problems.empty()) {
    return fail(problem_lines(text_from_path(folder) + " is damaged, so nothing was put back:", check->problems));
  }
  const std::optional<BackupManifest> manifest = check ? check->manifest : std::nullopt;
  std::vector<ArchiveRecord> records;
  std::vector<std::string> held;
  if (manifest) {
    if (manifest->app != recipe.id) {
      return fail(text_from_path(folder) + " is not a backup of " + recipe.name + ": it holds the data of " +
                  manifest->app + ".");
    }
    records = volumes_in_manifest(recipe, *manifest);
    if (records.empty()) {
      return fail(text_from_path(folder) + " is not a backup of " + recipe.name + ": it holds none of its volumes.");
    }
    for (const ArchiveRecord& record : records) held.push_back(record.volume);
  } else {
    held = volumes_listed(recipe, folder);
  }
  Outcome restorable = check_restorable(context, recipe, folder, held);
  if (!restorable) return restorable;
  if (!manifest) {
    write_line(context, text_from_path(folder) + " has no " + std::string(kManifestFile) +
                            ", so it could not be checked (an older Velmo made it). It goes back as it is.");
  }
  Outcome put_back = put_back_volumes(context, recipe, folder, held, records);
  if (!put_back) return put_back;
  // A manifest that names no settings file leaves one put there later alone.
  const bool settings_held = manifest ? manifest->settings_sha256.has_value() : is_file(folder / kBackupSettingsFile);
  Outcome settings = settings_held ? restore_settings(context, recipe, folder) : Outcome::success();
  // The data is all back; settings that could not be written are said, and the data stays.
  unmark_restoring(context, recipe);
  return settings;
}

}  // namespace velmo
