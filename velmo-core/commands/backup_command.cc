// backup <app> [folder] and restore <app> <folder>: the words and the console's sentences
// over backup_restore.h.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/app_argument.h"
#include "commands/backup_restore.h"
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

Outcome backup(CoreContext& context, const Words& words) {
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
