// resume: start again the apps that were left running, for example after a restart.
#include "commands/command_handlers.h"
#include "commands/resume_apps.h"
#include "commands/worded_operations.h"

namespace velmo {

Outcome resume_apps_and_say(CoreContext& context) {
  Result<std::size_t> marked = resume_apps(context);
  if (!marked) return marked.failure();
  if (*marked == 0) write_line(context, "No app was left running, so there is nothing to bring back.");
  return Outcome::success();
}

Outcome resume(CoreContext& context, const Words&) { return resume_apps_and_say(context); }

}  // namespace velmo
