// An exclusive lock on a file, across processes and threads: while one FileLock holds a
// file, no other FileLock (of this process or another) can take it. The kernel releases it
// when the holder ends, however it ends, so a crash leaves nothing to clean up. Taking it
// never waits: a caller that finds it busy decides how to wait (and can stop waiting).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo {

struct LockAttempt;

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return handle_ >= 0; }
  void release();

  // The locked file's text, for what its holders leave there for the next one; "" when it
  // is not held or cannot be read.
  std::string text() const;
  // Makes text the file's whole text; false when it is not held or cannot be written.
  bool replace_text(std::string_view text) const;
  // Removes path, the name the lock was taken by, while the lock stays held: a folder that
  // holds it can then be removed on every system (Windows keeps an open file's name, and
  // with it its folder, until the file is closed). False when it could not be removed.
  bool remove_file(const std::filesystem::path& path) const;

 private:
  friend LockAttempt try_lock_file(const std::filesystem::path& path);
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = -1;
};

struct LockAttempt {
  enum class Status { Taken, Busy, Failed };
  Status status = Status::Failed;
  FileLock lock;      // Taken: held until it goes
  std::string error;  // Failed: the system's description
};

// Creates the file (mode 0600) when it is missing and tries to lock it. A link or anything
// else that is not a plain file in its place is a failure, never followed. The lock is not
// handed to child processes.
LockAttempt try_lock_file(const std::filesystem::path& path);

}  // namespace velmo
