// resume: start again the apps that were left running, for example after a restart.
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "recipe/settings.h"
#include "commands/command_handlers.h"
#include "containers/app_state.h"
#include "containers/runtime.h"
#include "containers/start_app.h"

namespace velmo {

namespace {

// No command of this build creates "networks"; an older build's relay left it behind. The
// relay processes it belonged to exist on Windows only, so only the entry itself goes here.
void drop_relay_networks(const CoreContext& context) {
  std::error_code ignored;
  const std::filesystem::path networks = context.data_folder / "networks";
  if (std::filesystem::symlink_status(networks, ignored).type() == std::filesystem::file_type::not_found) return;
  std::filesystem::remove_all(networks, ignored);
}

}  // namespace

Outcome resume(CoreContext& context, const Words&) {
  drop_relay_networks(context);
  std::vector<const Recipe*> marked;
  for (const Recipe& recipe : context.catalogue.recipes) {
    std::error_code ignored;
    if (std::filesystem::exists(running_marker(context.data_folder, recipe.id), ignored)) marked.push_back(&recipe);
  }
  if (marked.empty()) {
    write_line(context, "No app was left running, so there is nothing to bring back.");
    return Outcome::success();
  }
  Result<Runtime> runtime = ensure_runtime(context);
  if (!runtime) return runtime.failure();
  std::vector<std::string> not_back;
  for (const Recipe* recipe : marked) {
    if (app_state(context, *recipe, runtime->containers).kind == AppState::Kind::Ready) continue;
    Result<std::uint16_t> started = start_with_uses(context, *runtime, context.catalogue, *recipe);
    if (!started) {
      write_line(context, started.message());
      not_back.push_back(recipe->name);
    }
  }
  if (not_back.empty()) return Outcome::success();
  return fail("Not brought back: " + join(not_back, ", ") + ".");
}

}  // namespace velmo
