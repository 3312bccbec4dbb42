// One change of an app at a time. Starting (from its settings until its containers are
// made), stopping, removing, backing up and restoring an app hold its lock, a file in the
// app's folder, so two Velmos (two terminals, the console beside the desktop program, two
// desktop jobs) never make two secrets or two containers for it.
//
// What an operation decides about the app's containers must come from a listing made while
// it holds the lock: another Velmo may have changed them after an earlier listing, even
// when it let go of the lock before this one asked for it. So that the usual case needs no
// second listing, each holder leaves in the lock file whether it still holds it ("held",
// left by one that died holding it) or when it let go, on the clock all processes share;
// a listing that began later than that still stands.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "containers/runtime.h"
#include "context/context.h"
#include "platform/file_lock.h"
#include "recipe/recipe.h"

namespace velmo {

// Held until release() or until it goes; letting go writes the time into the lock file.
class AppLock {
 public:
  AppLock() = default;
  AppLock(FileLock lock, std::filesystem::path path) : lock_(std::move(lock)), path_(std::move(path)) {}
  AppLock(AppLock&&) noexcept = default;
  AppLock& operator=(AppLock&& other) noexcept;
  AppLock(const AppLock&) = delete;
  AppLock& operator=(const AppLock&) = delete;
  ~AppLock() { release(); }

  // Gives what it left in the lock file (empty when it was not held): a later holder whose
  // found equals it knows that nobody held the lock in between.
  std::string release();
  // Lets go as release() does, and tells later holders that the app's recipe was taken out
  // meanwhile (forgotten()), so that a start which read the recipe before looks again.
  void release_forgotten();
  bool forgotten() const;
  // Removes the lock file while the lock stays held, before its folder goes.
  bool remove_file() const { return lock_.remove_file(path_); }

  bool waited = false;       // another Velmo held it first
  bool listed_again = false;  // the runtime's table was made anew under the lock
  std::string found;          // what the lock file said when it was taken

 private:
  FileLock lock_;
  std::filesystem::path path_;
};

// Takes the app's lock, polling every 100 ms through the context's sleeper while another
// holder has it, after writing "{name} is being changed by another Velmo; waiting ...". A
// stop request ends the wait with "{name} was not changed: the wait for the other Velmo
// was stopped."
// Once it is held, the temporaries that a Velmo which died while holding it left in the
// app's folder are removed, and runtime's table (when given) is listed again unless it was
// listed after the last holder let go; a failed listing keeps it.
// Fails with "The lock file {path} could not be opened: {error}" when the file cannot be
// made or is not a plain file.
// A wait that the user need not hear of (say_waiting false: the start's last step, after its
// ready line) is waited through without the line.
Result<AppLock> lock_app(CoreContext& context, const Recipe& recipe, Runtime* runtime = nullptr,
                         bool say_waiting = true);

// lock_app for an operation that only takes away (stop, remove): an app with neither a
// folder nor a container in runtime's table was never started, since a start makes the
// folder before anything else, so there is nothing to wait for and no folder is made for
// it; the lock given back is then not held.
Result<AppLock> lock_app_if_present(CoreContext& context, const Recipe& recipe, Runtime& runtime);

}  // namespace velmo
