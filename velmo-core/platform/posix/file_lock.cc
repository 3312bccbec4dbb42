/*
 * Takes an exclusive flock on a file and keeps it for as long as the descriptor in handle_ stays
 * open. try_lock_file does not wait for the lock: it gives a held one, Busy when another open of
 * the file holds it, or an error. The holder can then read, replace or unlink the file, and a
 * negative handle_ means that nothing is held.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace velmo {

void FileLock::release() {
  // Closing the only descriptor of the open file ends its flock.
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

// Reads by offset from the start, so the descriptor's position does not matter and a repeated call
// sees the whole text again. No lock, a read error and an empty file give the same empty string.
std::string FileLock::text() const {
  std::string text;
  if (handle_ < 0) return text;
  const int fd = static_cast<int>(handle_);
  char buffer[512];
  while (true) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

bool FileLock::replace_text(std::string_view text) const {
  if (handle_ < 0) return false;
  const int fd = static_cast<int>(handle_);
  // Emptied first, so that a shorter text leaves no tail of the old one. A failure later on leaves
  // the file empty or partly written.
  if (::ftruncate(fd, 0) != 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<std::size_t>(put);
  }
  return true;
}

bool FileLock::remove_file(const std::filesystem::path& path) const {
  // The lock is the open file's, which outlives its name.
  return handle_ >= 0 && ::unlink(path.c_str()) == 0;
}

LockAttempt try_lock_file(const std::filesystem::path& path) {
  LockAttempt attempt;
  // O_NONBLOCK: a FIFO put in its place must not make the open wait for a writer.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    attempt.error = system_error_text(errno);
    return attempt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    attempt.error = "Not a regular file";
    ::close(fd);
    return attempt;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Kept before the close, which may change errno.
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      attempt.status = LockAttempt::Status::Busy;
    } else {
      attempt.error = system_error_text(code);
    }
    return attempt;
  }
  attempt.status = LockAttempt::Status::Taken;
  attempt.lock = FileLock(fd);
  return attempt;
}

}  // namespace velmo
