// backup <app> [folder], backup check <folder> and restore <app> <folder>: the words and the
// console's sentences over backup_restore.h and backup_proof.h.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/app_argument.h"
#include "commands/backup_manifest.h"
#include "commands/backup_proof.h"
#include "commands/backup_restore.h"
#include "commands/backup_shared.h"
#include "commands/command_handlers.h"
#include "commands/worded_operations.h"
#include "platform/paths.h"

namespace velmo {

Outcome backup_app_and_say(CoreContext& context, const Recipe& recipe,
                           const std::optional<std::filesystem::path>& base) {
  Result<std::filesystem::path> folder = backup_app(context, recipe, base);
  if (!folder) return folder.failure();
  write_line(context, recipe.name + " is backed up in " + text_from_path(*folder) +
                          ". Keep the whole folder: it holds the app's data and its passwords.");
  return Outcome::success();
}

namespace {

constexpr const char* kCheckWord = "check";

bool has_app(const CoreContext& context, const std::string& id) {
  for (const Recipe& recipe : context.catalogue.recipes) {
    if (recipe.id == id) return true;
  }
  return false;
}

// "check" is also a valid app id. Where no app has it, the word is always the check. Where
// one has, "backup check" alone and "backup check <folder>" for a folder that is no backup
// (the base folder of backups holds backup folders, not a manifest) still back that app up,
// as they did before the check existed; only a backup folder itself is checked.
bool means_check(const CoreContext& context, const Words& words) {
  if (words.size() < 2 || words[1] != kCheckWord) return false;
  if (!has_app(context, kCheckWord)) return true;
  if (words.size() < 3) return false;
  const std::filesystem::path folder = path_from_text(words[2]);
  return is_file(folder / kManifestFile) || is_file(folder / kVolumesFile);
}

std::string app_name(const CoreContext& context, const std::string& id) {
  for (const Recipe& recipe : context.catalogue.recipes) {
    if (recipe.id == id) return recipe.name;
  }
  return id;
}

Outcome check_backup(CoreContext& context, const Words& words) {
  if (words.size() < 3) return fail("Usage: velmo backup check <folder>");
  const std::string folder = words[2];
  Result<BackupCheck> check = check_backup_folder(path_from_text(folder));
  if (!check) return check.failure();
  if (check->unchecked()) {
    return fail(folder + " cannot be checked: it has no " + std::string(kManifestFile) +
                ". A backup made by an older Velmo has none; restore still takes it, unchecked.");
  }
  if (!check->whole()) return fail(problem_lines(folder + " is damaged:", check->problems));
  write_line(context, folder + " is whole: every file is as the backup of " + app_name(context, check->manifest->app) +
                          " wrote it.");
  return Outcome::success();
}

}  // namespace

Outcome backup(CoreContext& context, const Words& words) {
  if (means_check(context, words)) return check_backup(context, words);
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  // The folder word is taken unchanged (through UTF-8, which a path made from the narrow
  // text would not be on Windows).
  return backup_app_and_say(
      context, *recipe, words.size() >= 3 ? std::optional<std::filesystem::path>(path_from_text(words[2])) : std::nullopt);
}

Outcome restore(CoreContext& context, const Words& words) {
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  if (Outcome restored = restore_app(context, *recipe, path_from_text(words[2])); !restored) return restored;
  write_line(context, recipe->name + " is restored. Start it: velmo start " + recipe->id);
  return Outcome::success();
}

}  // namespace velmo
