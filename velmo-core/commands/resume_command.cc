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
#include "site.h"

namespace velmo {

namespace {

// A PowerShell literal: in single quotes, where only a single quote needs doubling.
std::string powershell_literal(const std::string& text) {
  std::string literal = "'";
  for (const char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
  return literal + "'";
}

// No command of this build creates "networks"; an older build's relay left it behind, with
// relay processes that exist on Windows only. Those are ended first (nobody reads what
// PowerShell says, and its result changes nothing), then the entry goes.
void drop_relay_networks(const CoreContext& context) {
  std::error_code ignored;
  const std::filesystem::path networks = context.data_folder / "networks";
  if (std::filesystem::symlink_status(networks, ignored).type() == std::filesystem::file_type::not_found) return;
  if (context.system == System::Windows) {
    const std::string script =
        "Get-CimInstance Win32_Process | Where-Object { $_.Name -eq 'easytier-core.exe' -and $_.CommandLine -and "
        "$_.CommandLine.Contains(" + powershell_literal(site::kRelay) + ") } | "
        "ForEach-Object { Stop-Process -Id $_.ProcessId -Force }";
    (void)context.runner->run_attached("powershell", {"-NoProfile", "-NonInteractive", "-Command", script}, {},
                                       OutputMode::Silent);
  }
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
