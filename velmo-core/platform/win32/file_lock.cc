#include "platform/file_lock.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "platform/win32/handle.h"
#include "platform/win32/private_security.h"
#include "platform/win32/wide_text.h"

namespace velmo {

void FileLock::release() {
  // Closing the handle ends its lock.
  if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

// Read and written through the handle that holds the lock: the lock covers the whole file,
// so any other handle's reads and writes of it would be refused. What holders leave there
// is a line, and a disk file's synchronous read or write moves all of it at once.
std::string FileLock::text() const {
  LARGE_INTEGER size{};
  if (handle_ < 0 || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size) || size.QuadPart > (1 << 20)) return {};
  std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
  OVERLAPPED from_start{};
  DWORD got = 0;
  if (!text.empty() &&
      !ReadFile(reinterpret_cast<HANDLE>(handle_), text.data(), static_cast<DWORD>(text.size()), &got, &from_start)) {
    return {};
  }
  text.resize(got);
  return text;
}

bool FileLock::replace_text(std::string_view text) const {
  FILE_END_OF_FILE_INFO empty{};
  OVERLAPPED from_start{};
  DWORD put = 0;
  return handle_ >= 0 && text.size() <= (1u << 20) &&
         SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileEndOfFileInfo, &empty, sizeof empty) &&
         (text.empty() || (WriteFile(reinterpret_cast<HANDLE>(handle_), text.data(), static_cast<DWORD>(text.size()),
                                     &put, &from_start) &&
                           put == text.size()));
}

bool FileLock::remove_file(const std::filesystem::path&) const {
  if (handle_ < 0) return false;
  // A handle of its own with the right to remove it: the lock's handle has none, so that
  // others may open the file without sharing that right.
  const win32::Handle removing(ReOpenFile(reinterpret_cast<HANDLE>(handle_), DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
  if (!removing) return false;
  const HANDLE file = removing.get();
  // The name goes at once where the file system allows it, as a POSIX unlink would.
  // (FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE | _POSIX_SEMANTICS: mingw-w64
  // names them only for a later _WIN32_WINNT than the build's.)
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  DWORD at_once = 0x1 | 0x2;
  if (SetFileInformationByHandle(file, kDispositionInfoEx, &at_once, sizeof at_once)) return true;
  // Elsewhere the file is moved out of its folder, into the user's temporary folder, and goes
  // when its handle closes (however this process ends).
  std::wstring temporary(MAX_PATH + 1, L'\0');
  temporary.resize(GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data()));
  if (temporary.empty()) return false;
  temporary += L"velmo-lock-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(reinterpret_cast<std::uintptr_t>(file));
  std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + temporary.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
  info->ReplaceIfExists = TRUE;
  info->FileNameLength = static_cast<DWORD>(temporary.size() * sizeof(wchar_t));
  std::copy(temporary.begin(), temporary.end(), info->FileName);
  if (!SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(rename.size()))) return false;
  FILE_DISPOSITION_INFO on_close{};
  on_close.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &on_close, sizeof on_close) != 0;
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
