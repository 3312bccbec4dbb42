#include "containers/app_lock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "containers/app_state.h"
#include "platform/files.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

constexpr std::chrono::milliseconds kPollEvery{100};

constexpr std::string_view kHeld = "held\n";
constexpr std::string_view kReleasedAt = "released ";
// A line after the release time; a holder that does not know it sees a changed app.
constexpr std::string_view kForgotten = "forgotten\n";

std::filesystem::path lock_path(const CoreContext& context, const Recipe& recipe) {
  return app_folder(context.data_folder, recipe.id) / "lock";
}

Failure not_opened(const std::filesystem::path& path, const std::string& error) {
  return fail("The lock file " + path.string() + " could not be opened: " + error);
}

std::uint64_t shared_clock_count(std::chrono::steady_clock::time_point at) {
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Whether a holder may have changed the app's containers after a listing that began at
// listed_at: one still marked as holding it died holding it, and one that let go later
// than the listing began may have changed them meanwhile. An empty file was never held.
bool changed_since(std::string_view left, std::chrono::steady_clock::time_point listed_at) {
  if (left.empty()) return false;
  if (left.substr(0, kReleasedAt.size()) != kReleasedAt) return true;
  const std::optional<std::uint64_t> released =
      parse_unsigned(trim(left.substr(kReleasedAt.size())), std::numeric_limits<std::uint64_t>::max());
  return !released || *released >= shared_clock_count(listed_at);
}

// Every temporary of the app's folder is made while the lock is held; a holder finds those
// of a Velmo that died.
void remove_app_leftovers(const CoreContext& context, const Recipe& recipe) {
  const std::vector<TemporaryKind> kinds = {
      {std::string(kSettingsTemporaryStem) + ".", false, {}},
      {std::string(kRunFolderPrefix), true, {}},
      {running_marker(context.data_folder, recipe.id).filename().string() + ".", false, {}},
  };
  (void)remove_stale_temporaries(app_folder(context.data_folder, recipe.id), kinds);
}

}  // namespace

AppLock& AppLock::operator=(AppLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::move(other.lock_);
    path_ = std::move(other.path_);
    waited = other.waited;
    listed_again = other.listed_again;
    found = std::move(other.found);
  }
  return *this;
}

void AppLock::release_forgotten() {
  if (!lock_.held()) return;
  (void)lock_.replace_text(std::string(kReleasedAt) +
                           std::to_string(shared_clock_count(std::chrono::steady_clock::now())) + "\n" +
                           std::string(kForgotten));
  lock_.release();
}

bool AppLock::forgotten() const { return ends_with(found, kForgotten); }

std::string AppLock::release() {
  if (!lock_.held()) return {};
  // Written after every change this holder made, so that a listing begun later stands.
  const std::string left =
      std::string(kReleasedAt) + std::to_string(shared_clock_count(std::chrono::steady_clock::now())) + "\n";
  (void)lock_.replace_text(left);
  lock_.release();
  return left;
}

Result<AppLock> lock_app(CoreContext& context, const Recipe& recipe, Runtime* runtime, bool say_waiting) {
  const std::filesystem::path path = lock_path(context, recipe);
  // The app's folder holds its secrets as well: it is checked before anything is made in it.
  if (Outcome made = ensure_private_folders(context.data_folder, path.parent_path()); !made) {
    // A folder that is not private is named by its own sentence; a bare system error (such as
    // "Not a directory") names nothing, so the folder and the app are said with it.
    const std::string& said = made.message();
    if (said.find('/') != std::string::npos || said.find('\\') != std::string::npos) return made.failure();
    return fail(recipe.name + "'s folder " + path.parent_path().string() + " could not be made, so nothing was done: " +
                said);
  }
  bool waited = false;
  FileLock lock;
  while (true) {
    LockAttempt attempt = try_lock_file(path);
    if (attempt.status == LockAttempt::Status::Taken) {
      lock = std::move(attempt.lock);
      break;
    }
    if (attempt.status == LockAttempt::Status::Failed) return not_opened(path, attempt.error);
    if (!waited && say_waiting) write_line(context, recipe.name + " is being changed by another Velmo; waiting ...");
    waited = true;
    if (!wait_unless_stopped(context, kPollEvery)) {
      return fail(recipe.name + " was not changed: the wait for the other Velmo was stopped.");
    }
  }
  const std::string left = lock.text();
  (void)lock.replace_text(kHeld);
  AppLock held(std::move(lock), path);
  held.waited = waited;
  held.found = left;
  remove_app_leftovers(context, recipe);
  if (runtime != nullptr && (waited || changed_since(left, runtime->listed_at))) {
    refresh_containers(context, *runtime);
    held.listed_again = true;
  }
  return held;
}

Result<AppLock> lock_app_if_present(CoreContext& context, const Recipe& recipe, Runtime& runtime) {
  std::error_code ignored;
  if (!std::filesystem::exists(app_folder(context.data_folder, recipe.id), ignored)) {
    bool listed = false;
    for (const std::string& name : app_containers(recipe)) listed = listed || runtime.containers.count(name) > 0;
    if (!listed) return AppLock();
  }
  return lock_app(context, recipe, &runtime);
}

}  // namespace velmo
