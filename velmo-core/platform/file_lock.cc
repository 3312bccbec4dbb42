// What a lock does the same on every system; taking and letting go are the system's own.
#include "platform/file_lock.h"

#include <utility>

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

}  // namespace velmo
