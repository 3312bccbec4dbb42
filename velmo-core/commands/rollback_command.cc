// rollback: back to the version an update kept, or (--forget) let it go.
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "commands/worded_operations.h"
#include "containers/app_lock.h"
#include "containers/app_update.h"
#include "containers/runtime.h"

namespace velmo {

// The lock is held until this returns, so finishing a cut-off update and deleting the kept version
// happen as one step for any other Velmo that wants the same app.
Outcome let_go_previous_and_say(CoreContext& context, const Recipe& recipe) {
  Result<Runtime> runtime = detect_runtime(context);
  if (!runtime) return runtime.failure();
  Result<AppLock> lock = lock_app(context, recipe, &*runtime);
  if (!lock) return lock.failure();
  // An update that was cut off is settled first, because the kept containers and data copies may
  // be what it has to go back to; if settling fails, nothing is let go.
  Result<bool> went_back = finish_cut_off_update(context, *runtime, recipe);
  if (!went_back) return went_back.failure();
  Result<std::uint64_t> freed = let_go_previous_version(context, *runtime, recipe);
  if (!freed) return freed.failure();
  if (*freed == 0) {
    write_line(context, recipe.name + " keeps no previous version.");
  } else {
    write_line(context, "The previous version of " + recipe.name + " is let go; its data copy of " +
                            disk_size(*freed) + " is deleted.");
  }
  return Outcome::success();
}

Outcome rollback(CoreContext& context, const Words& words) {
  Result<Recipe> recipe = app_argument(context, words);
  if (!recipe) return recipe.failure();
  // The option is read only after the app's name, as in "rollback <app> --forget".
  if (words.size() > 2 && words[2] == "--forget") return let_go_previous_and_say(context, *recipe);
  Result<std::uint16_t> back = rollback_app(context, *recipe);
  if (!back) return back.failure();
  return Outcome::success();
}

}  // namespace velmo
