#include "commands/resume_apps.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "containers/app_state.h"
#include "containers/app_update.h"
#include "containers/runtime.h"
#include "containers/start_app.h"
#include "recipe/settings.h"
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

std::vector<const Recipe*> marked_apps(const CoreContext& context) {
  std::vector<const Recipe*> marked;
  for (const Recipe& recipe : context.catalogue.recipes) {
    std::error_code ignored;
    if (std::filesystem::exists(running_marker(context.data_folder, recipe.id), ignored)) marked.push_back(&recipe);
  }
  return marked;
}

}  // namespace

Result<std::size_t> resume_apps(CoreContext& context) {
  drop_relay_networks(context);
  const std::vector<const Recipe*> marked = marked_apps(context);
  if (marked.empty()) return std::size_t{0};
  Result<Runtime> runtime = ensure_runtime(context);
  if (!runtime) return runtime.failure();
  std::vector<std::string> not_back;
  bool changed = false;
  for (const Recipe* recipe : marked) {
    // A start before this one may have brought this app up too (Open WebUI starts Ollama),
    // so the table is read again once something was started.
    if (changed) refresh_containers(context, *runtime);
    if (app_state(context, *recipe, runtime->containers).kind == AppState::Kind::Ready &&
        !update_unfinished(context, *recipe)) {
      continue;
    }
    Result<std::uint16_t> started = start_with_uses(context, *runtime, context.catalogue, *recipe);
    changed = true;
    if (!started) {
      write_line(context, started.message());
      not_back.push_back(recipe->name);
    }
  }
  if (!not_back.empty()) return fail("Not brought back: " + join(not_back, ", ") + ".");
  return marked.size();
}

}  // namespace velmo
