// resume: start again the apps that were left running, for example after a restart.
#include "commands/command_handlers.h"
#include "commands/resume_apps.h"

namespace velmo {

Outcome resume(CoreContext& context, const Words&) {
  Result<std::size_t> marked = resume_apps(context);
  if (!marked) return marked.failure();
  if (*marked == 0) write_line(context, "No app was left running, so there is nothing to bring back.");
  return Outcome::success();
}

}  // namespace velmo
