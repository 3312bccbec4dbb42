// start, install and open: the commands through which the user brings an app up.
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "containers/runtime.h"
#include "containers/start_app.h"

namespace velmo {

Outcome start(CoreContext& context, const Words& words) {
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  Result<Runtime> runtime = ensure_runtime(context);
  if (!runtime) return runtime.failure();
  Result<std::uint16_t> started = start_with_uses(context, *runtime, context.catalogue, *recipe);
  if (!started) return started.failure();
  return Outcome::success();
}

Outcome open(CoreContext& context, const Words& words) {
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  return open_app(context, context.catalogue, *recipe);
}

}  // namespace velmo
