#include "platform/files.h"

#include <windows.h>

#include <memory>
#include <system_error>

#include "platform/win32/handle.h"
#include "platform/win32/private_security.h"
#include "platform/win32/wide_text.h"

namespace velmo {

std::string system_error_text(int code) { return std::generic_category().message(code); }

ReadAttempt read_file_if_exists(const std::filesystem::path& path) {
  ReadAttempt attempt;
  // Shared for everything: a settings file being renamed over meanwhile must not fail here.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      attempt.status = ReadStatus::Missing;
    } else {
      attempt.error = win32::error_text(code);
    }
    return attempt;
  }
  char buffer[16384];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      attempt.error = win32::last_error_text();
      return attempt;
    }
    if (got == 0) break;
    attempt.text.append(buffer, got);
  }
  attempt.status = ReadStatus::Read;
  return attempt;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  ReadAttempt attempt = read_file_if_exists(path);
  switch (attempt.status) {
    case ReadStatus::Read: return std::move(attempt.text);
    case ReadStatus::Missing: return fail(win32::error_text(ERROR_FILE_NOT_FOUND));
    case ReadStatus::Failed: break;
  }
  return fail(attempt.error);
}

Outcome create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return Outcome::success();
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Outcome::success();
    return fail(win32::error_text(ERROR_DIRECTORY));
  }
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    Outcome made = create_private_folders(parent);
    if (!made) return made;
  }
  std::string error;
  std::unique_ptr<win32::PrivateSecurity> security = win32::PrivateSecurity::for_current_user(true, error);
  if (!security) return fail(error);
  if (!CreateDirectoryW(folder.c_str(), security->attributes()) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(win32::last_error_text());
  }
  return Outcome::success();
}

Outcome write_private_file(const std::filesystem::path& path, std::string_view text) {
  std::string error;
  std::unique_ptr<win32::PrivateSecurity> security = win32::PrivateSecurity::for_current_user(false, error);
  if (!security) return fail(error);
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, security->attributes(), CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(win32::last_error_text());
  // A file that was already there (a stale ".env.next", say) keeps its old DACL unless told.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    error = win32::make_private(file.get(), false);
    if (!error.empty()) return fail(error);
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(file.get(), text.data() + written, part, &put, nullptr)) return fail(win32::last_error_text());
    written += put;
  }
  if (!CloseHandle(file.release())) return fail(win32::last_error_text());
  return Outcome::success();
}

Outcome write_file_atomically(const std::filesystem::path& path,
                              const std::filesystem::path& temporary, std::string_view text) {
  Outcome written = write_private_file(temporary, text);
  if (!written) {
    DeleteFileW(temporary.c_str());
    return written;
  }
  // Replaces the old file in one step; readers that have it open keep reading the old one.
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string error = win32::last_error_text();
    DeleteFileW(temporary.c_str());
    return fail(error);
  }
  return Outcome::success();
}

}  // namespace velmo
