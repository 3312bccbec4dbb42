#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace velmo {

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

void FileLock::release() {
  // Closing the only descriptor of the open file ends its flock.
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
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
