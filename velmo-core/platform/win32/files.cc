#include "platform/files.h"

#include <windows.h>

#include <memory>
#include <system_error>

#include "platform/private_folders.h"
#include "platform/private_paths.h"
#include "platform/random.h"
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

namespace {

constexpr int kNameTries = 16;

// Six characters no one can guess, for the names of temporaries and scratch folders.
Result<std::string> unguessable_part() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (Outcome drawn = system_random(bytes, sizeof bytes); !drawn) return drawn.failure();
  std::string part;
  for (const unsigned char byte : bytes) part += letters[byte % (sizeof letters - 1)];
  return part;
}

Outcome write_all(HANDLE file, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(file, text.data() + written, part, &put, nullptr)) return fail(win32::last_error_text());
    written += put;
  }
  return Outcome::success();
}

// A new private file holding the text; false when anything of that name (a file, a folder, a
// link, which is not followed) is there already.
Result<bool> write_new_private_file(const std::filesystem::path& path, std::string_view text) {
  std::string error;
  std::unique_ptr<win32::PrivateSecurity> security = win32::PrivateSecurity::for_current_user(false, error);
  if (!security) return fail(error);
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, security->attributes(), CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
    return fail(win32::error_text(code));
  }
  Outcome written = write_all(file.get(), text);
  if (written && !FlushFileBuffers(file.get())) written = fail(win32::last_error_text());
  if (!CloseHandle(file.release()) && written) written = fail(win32::last_error_text());
  if (!written) {
    DeleteFileW(path.c_str());
    return written.failure();
  }
  return true;
}

// A folder others could change: a link (a reparse point) or not a folder at all. Velmo's own
// folders get a protected DACL when they are made.
Outcome check_private_folder(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return not_a_private_folder(folder);
  }
  return Outcome::success();
}

}  // namespace

Outcome check_private_folders(const std::filesystem::path& base, const std::filesystem::path& folder) {
  for (const std::filesystem::path& at : folders_down(base, folder)) {
    // A missing folder passes, and so do the folders below it, which cannot be there.
    if (GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Outcome::success();
    }
    if (Outcome checked = check_private_folder(at); !checked) return checked;
  }
  return Outcome::success();
}

Outcome ensure_private_folders(const std::filesystem::path& base, const std::filesystem::path& folder) {
  if (Outcome parents = create_private_folders(base.parent_path()); !parents) return parents;
  for (const std::filesystem::path& at : folders_down(base, folder)) {
    Result<bool> made = make_new_private_folder(at);
    if (!made) return made.failure();
    if (*made) continue;
    // One that was there, or appeared meanwhile, is looked at before anything goes into it.
    if (Outcome checked = check_private_folder(at); !checked) return checked;
  }
  return Outcome::success();
}

Outcome write_private_file(const std::filesystem::path& path, std::string_view text) {
  return write_file_atomically(path, path, text);
}

Outcome write_file_atomically(const std::filesystem::path& path,
                              const std::filesystem::path& temporary_stem, std::string_view text) {
  // A new file under a name no one can guess, never one that was there: nothing is written
  // through a link another put in its place.
  for (int tries = 0; tries < kNameTries; ++tries) {
    Result<std::string> part = unguessable_part();
    if (!part) return part.failure();
    std::filesystem::path temporary = temporary_stem;
    temporary += win32::path_of("." + *part);
    Result<bool> written = write_new_private_file(temporary, text);
    if (!written) return written.failure();
    if (!*written) continue;
    // Replaces the old file in one step; readers that have it open keep reading the old one.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const std::string error = win32::last_error_text();
      DeleteFileW(temporary.c_str());
      return fail(error);
    }
    return Outcome::success();
  }
  return fail(win32::error_text(ERROR_FILE_EXISTS));
}

Result<PrivateScratchFolder> PrivateScratchFolder::make(const std::filesystem::path& parent, std::string_view prefix) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    Result<std::string> part = unguessable_part();
    if (!part) return part.failure();
    const std::filesystem::path folder = parent / win32::path_of(std::string(prefix) + *part);
    Result<bool> made = make_new_private_folder(folder);
    if (!made) return made.failure();
    if (*made) return PrivateScratchFolder(folder);
  }
  return fail(win32::error_text(ERROR_ALREADY_EXISTS));
}

Result<std::filesystem::path> PrivateScratchFolder::write_file(std::string_view name, std::string_view text) const {
  const std::filesystem::path file = path_ / win32::path_of(name);
  Result<bool> written = write_new_private_file(file, text);
  if (!written) return written.failure();
  if (!*written) return fail(win32::error_text(ERROR_FILE_EXISTS));
  return file;
}

}  // namespace velmo
