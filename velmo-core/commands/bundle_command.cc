// velmo bundle <app> [file]: the app's recipe and images in one file, for a computer that
// reaches no registry. Its settings and data stay here: backup is for those.
#include <filesystem>
#include <string>
#include <system_error>

#include "base/text.h"
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "containers/app_bundle.h"
#include "containers/image_download.h"
#include "platform/paths.h"

namespace velmo {

// The cheap checks run first, on the words, the app and the target's name, so a mistake there is
// reported before the runtime is prepared. words[0] is the command itself, so two words mean no
// file was named.
Outcome bundle(CoreContext& context, const Words& words) {
  if (words.size() < 2 || words.size() > 3) return fail("Usage: velmo bundle <app> [file]");
  Result<Recipe> app = app_argument(context, words);
  if (!app) return app.failure();
  const Recipe& recipe = *app;
  std::error_code error;
  // A relative name is resolved against the current folder. Without one, an app with the id n8n
  // gives n8n.bundle there.
  const std::filesystem::path file =
      std::filesystem::absolute(words.size() == 3 ? path_from_text(words[2]) : path_from_text(recipe.id + ".bundle"), error);
  if (error) return fail("The file " + (words.size() == 3 ? words[2] : recipe.id + ".bundle") + " cannot be named.");
  // symlink_status does not follow links, so a link whose target is gone counts as there too.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
    return fail("The file " + text_from_path(file) + " is there already. Name a new one: velmo bundle " + recipe.id +
                " <file>");
  }
  Result<Runtime> runtime = ensure_runtime(context);
  if (!runtime) return runtime.failure();
  Result<WrittenBundle> written = write_bundle(context, *runtime, recipe, file);
  if (!written) return fail(recipe.name + " was not bundled. " + written.message());
  // A built-in app's bundle is announced without a recipe, since add finds that recipe in the
  // Velmo of the other computer.
  write_line(context, recipe.name + " is bundled in " + text_from_path(file) + " (" + format_size(written->bytes) +
                          "): " + (recipe.built_in ? "" : "its recipe and ") + "its images " + join(written->images, ", ") +
                          ".");
  write_line(context, "The bundle holds none of the app's settings or data: its passwords and files stay here "
                      "(velmo backup " + recipe.id + " copies them).");
  // Just the file's name is shown, because this computer's folders mean nothing on the other one.
  write_line(context, "On a computer without internet: velmo add " + text_from_path(file.filename()) +
                          ", then velmo start " + recipe.id);
  return Outcome::success();
}

}  // namespace velmo
