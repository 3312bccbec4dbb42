#include "platform/file_lock.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "platform/win32/handle.h"
#include "platform/win32/private_security.h"
#include "platform/win32/wide_text.h"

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
  // Closing the handle ends its lock.
  if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

LockAttempt try_lock_file(const std::filesystem::path& path) {
  LockAttempt attempt;
  std::unique_ptr<win32::PrivateSecurity> security = win32::PrivateSecurity::for_current_user(false, attempt.error);
  if (!security) return attempt;
  // Not inheritable (the security attributes say so), so no child holds the lock.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security->attributes(),
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    attempt.error = win32::last_error_text();
    return attempt;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    attempt.error = "Not a regular file";
    return attempt;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      attempt.status = LockAttempt::Status::Busy;
    } else {
      attempt.error = win32::error_text(code);
    }
    return attempt;
  }
  attempt.status = LockAttempt::Status::Taken;
  attempt.lock = FileLock(reinterpret_cast<std::intptr_t>(file.release()));
  return attempt;
}

}  // namespace velmo
