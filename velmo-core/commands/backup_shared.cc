/*
 * Answers what backing up and restoring both ask: whether the runtime is Podman, whether a volume
 * exists, and where its archive lies.
 */
#include "commands/backup_shared.h"

#include <system_error>

#include "platform/paths.h"

namespace velmo {

Result<Runtime> podman_runtime(CoreContext& context) {
  Result<Runtime> runtime = detect_runtime(context);
  if (!runtime) return runtime;
  if (runtime->program != "podman") {
    return fail("Backups need Podman. " + runtime->display_name + " has no command to copy an app's data volumes.");
  }
  return runtime;
}

bool volume_exists(CoreContext& context, const std::string& volume) {
  // Podman answers by exit status, so false also covers a command that failed for another reason.
  return run_command(*context.runner, "podman", {"volume", "exists", volume}).ok();
}

bool is_file(const std::filesystem::path& path) {
  // Links are followed; an unreachable path gives false.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

std::filesystem::path archive_path(const std::filesystem::path& folder, const std::string& volume) {
  return folder / path_from_text(volume + ".tar");
}

}  // namespace velmo
