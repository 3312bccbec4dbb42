#include "containers/app_lock.h"

#include <chrono>
#include <filesystem>

#include "platform/files.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

constexpr std::chrono::milliseconds kPollEvery{100};

std::filesystem::path lock_path(const CoreContext& context, const Recipe& recipe) {
  return app_folder(context.data_folder, recipe.id) / "lock";
}

Failure not_opened(const std::filesystem::path& path, const std::string& error) {
  return fail("The lock file " + path.string() + " could not be opened: " + error);
}

}  // namespace

Result<AppLock> lock_app(CoreContext& context, const Recipe& recipe, Runtime* runtime) {
  const std::filesystem::path path = lock_path(context, recipe);
  // The app's folder holds its secrets as well: it is checked before anything is made in it.
  if (Outcome made = ensure_private_folders(context.data_folder, path.parent_path()); !made) return made.failure();
  AppLock held;
  while (true) {
    LockAttempt attempt = try_lock_file(path);
    if (attempt.status == LockAttempt::Status::Taken) {
      held.lock = std::move(attempt.lock);
      break;
    }
    if (attempt.status == LockAttempt::Status::Failed) return not_opened(path, attempt.error);
    if (!held.waited) write_line(context, recipe.name + " is being changed by another Velmo; waiting ...");
    held.waited = true;
    if (!wait_unless_stopped(context, kPollEvery)) {
      return fail(recipe.name + " was not changed: the wait for the other Velmo was stopped.");
    }
  }
  if (held.waited && runtime != nullptr) refresh_containers(context, *runtime);
  return held;
}

}  // namespace velmo
