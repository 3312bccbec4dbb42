// start, install and open: the commands through which the user brings an app up.
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "containers/runtime.h"
#include "containers/start_app.h"

namespace velmo {

namespace {

// The user's start tries again an update that failed; the words after the app say more.
StartOptions start_options(const Words& words) {
  StartOptions options;
  options.retry_failed_update = true;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "--update") options.update_held = true;
    if (words[i] == "--no-data-copy") options.copy_data = false;
  }
  return options;
}

}  // namespace

Outcome start(CoreContext& context, const Words& words) {
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  Result<Runtime> runtime = ensure_runtime(context);
  if (!runtime) return runtime.failure();
  Result<std::uint16_t> started =
      start_with_uses(context, *runtime, context.catalogue, *recipe, start_options(words));
  if (!started) return started.failure();
  return Outcome::success();
}

Outcome open(CoreContext& context, const Words& words) {
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  return open_app(context, context.catalogue, *recipe);
}

}  // namespace velmo
