/*
 * Gives folders and files an access list for the current user alone, built by PrivateSecurity. A
 * new folder gets the list in the creating call itself, so it never exists with a wider one. An
 * existing file is opened, checked and changed through one handle, so a rename in between cannot
 * swap the object.
 */
#include "platform/private_paths.h"

#include <windows.h>

#include <memory>

#include "platform/win32/handle.h"
#include "platform/win32/private_security.h"
#include "platform/win32/wide_text.h"

namespace velmo {

Result<bool> make_new_private_folder(const std::filesystem::path& folder) {
  std::string error;
  std::unique_ptr<win32::PrivateSecurity> security = win32::PrivateSecurity::for_current_user(true, error);
  if (!security) return fail(error);
  // A link in the folder's place is ERROR_ALREADY_EXISTS like a folder, never followed.
  if (CreateDirectoryW(folder.c_str(), security->attributes())) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  return fail(win32::last_error_text());
}

Outcome make_owner_only(const std::filesystem::path& file) {
  // The reparse flag opens a link itself instead of its target, and the backup flag lets a folder
  // open too, so the attribute test below can refuse both.
  win32::Handle opened(CreateFileW(file.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) {
    const DWORD code = GetLastError();
    // A missing file has nothing to restrict, so it counts as success.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Outcome::success();
    return fail(win32::error_text(code));
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(opened.get(), &information)) return fail(win32::last_error_text());
  if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return fail(win32::error_text(ERROR_INVALID_PARAMETER));
  }
  const std::string error = win32::make_private(opened.get(), false);
  if (!error.empty()) return fail(error);
  return Outcome::success();
}

}  // namespace velmo
