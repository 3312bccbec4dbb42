#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/private_folders.h"
#include "platform/private_paths.h"
#include "platform/random.h"
#include "platform/win32/handle.h"
#include "platform/win32/private_security.h"
#include "platform/win32/wide_text.h"

namespace velmo {

std::vector<std::string> folder_entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  return names;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  const std::filesystem::file_time_type changed = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return FileStamp{size, std::chrono::duration_cast<std::chrono::nanoseconds>(changed.time_since_epoch()).count()};
}

std::optional<FolderStamp> folder_stamp(const std::filesystem::path&) { return std::nullopt; }

Outcome write_into_file(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes) {
  // A link is opened as itself, never followed.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
  if (!file) return fail(win32::last_error_text());
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return fail(win32::last_error_text());
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(file.get(), bytes.data() + done, wanted, &wrote, nullptr)) return fail(win32::last_error_text());
    done += wrote;
  }
  return Outcome::success();
}

FolderStamps::FolderStamps(std::filesystem::path folder) : folder_(std::move(folder)) {}

FolderStamps::~FolderStamps() = default;

std::optional<FileStamp> FolderStamps::of(const std::string& name) const { return file_stamp(folder_ / name); }

std::string system_error_text(int code) { return std::generic_category().message(code); }

namespace {

ReadAttempt read_file_up_to(const std::filesystem::path& path, std::size_t most) {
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
  while (attempt.text.size() < most) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, most - attempt.text.size()));
    if (!ReadFile(file.get(), buffer, wanted, &got, nullptr)) {
      attempt.error = win32::last_error_text();
      return attempt;
    }
    if (got == 0) break;
    attempt.text.append(buffer, got);
  }
  attempt.status = ReadStatus::Read;
  return attempt;
}

}  // namespace

ReadAttempt read_file_if_exists(const std::filesystem::path& path) {
  return read_file_up_to(path, std::numeric_limits<std::size_t>::max());
}

ReadAttempt read_file_start_if_exists(const std::filesystem::path& path, std::size_t most) {
  return read_file_up_to(path, most);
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
    // Another Velmo looking for stale temporaries holds each one open for a moment, without
    // letting it be renamed or deleted meanwhile: such a refusal is tried again.
    const auto retried = [](auto step) {
      for (int attempt = 0; attempt < 40; ++attempt) {
        if (step()) return true;
        const DWORD code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) return false;
        Sleep(5);
      }
      return false;
    };
    if (!retried([&] {
          return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        })) {
      const std::string error = win32::last_error_text();
      (void)retried([&] { return DeleteFileW(temporary.c_str()) != 0; });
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

namespace {

enum class EntryKind { File, Folder, Other };

// What an open name is, seen through its own handle: a reparse point (a link, a junction) is
// neither a file nor a folder here.
struct OpenEntry {
  win32::Handle handle;
  EntryKind kind = EntryKind::Other;
  std::uint64_t changed = 0;  // its last write, in FILETIME units
};

// Opens the name itself, never what a reparse point in its place leads to, for reading its
// owner and for removing it. No other handle may delete or rename it while this one is open.
std::optional<OpenEntry> open_entry(const std::filesystem::path& path, DWORD access) {
  OpenEntry entry;
  entry.handle = win32::Handle(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!entry.handle || !GetFileInformationByHandle(entry.handle.get(), &information)) return std::nullopt;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    entry.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
  }
  entry.changed = (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                  information.ftLastWriteTime.dwLowDateTime;
  return entry;
}

// Marks the open name for deletion, which happens when its last handle closes; a folder that
// is not empty refuses.
bool remove_open(const OpenEntry& entry) {
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  return SetFileInformationByHandle(entry.handle.get(), FileDispositionInfo, &remove, sizeof remove) != 0;
}

bool changed_before(const OpenEntry& entry, std::chrono::seconds age) {
  if (age.count() <= 0) return true;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t now_count = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const std::uint64_t age_count = static_cast<std::uint64_t>(age.count()) * 10'000'000u;  // 100 ns units
  return now_count > age_count && entry.changed < now_count - age_count;
}

// The names in the open folder, "." and ".." left out, read through its handle (opened with
// FILE_LIST_DIRECTORY), so they are those of the folder that was opened.
std::vector<std::wstring> names_in(const OpenEntry& folder) {
  std::vector<std::wstring> names;
  alignas(FILE_ID_BOTH_DIR_INFO) unsigned char buffer[16 * 1024];
  FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder.handle.get(), next, buffer, sizeof buffer)) {
    next = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return names;
}

// A PrivateScratchFolder holds plain files only; anything else in it keeps the folder. The
// folder's handle, open meanwhile, keeps it from being swapped for a link.
bool remove_scratch_folder(const OpenEntry& folder, const std::filesystem::path& path) {
  for (const std::wstring& name : names_in(folder)) {
    const std::optional<OpenEntry> inner = open_entry(path / name, DELETE);
    if (inner && inner->kind == EntryKind::File) (void)remove_open(*inner);
  }
  return remove_open(folder);
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, const std::vector<TemporaryKind>& kinds) {
  // Held open while the names in it are looked at, so the folder stays the one that was opened.
  const std::optional<OpenEntry> opened = open_entry(folder, FILE_LIST_DIRECTORY);
  if (!opened || opened->kind != EntryKind::Folder) return 0;
  std::size_t removed = 0;
  for (const std::wstring& wide_name : names_in(*opened)) {
    const std::string name = win32::utf8(wide_name);
    for (const TemporaryKind& kind : kinds) {
      if (!is_temporary_name(name, kind.prefix)) continue;
      const std::filesystem::path path = folder / wide_name;
      const std::optional<OpenEntry> entry = open_entry(path, DELETE | READ_CONTROL | FILE_LIST_DIRECTORY);
      if (!entry || !win32::owned_by_this_user(entry->handle.get()) || !changed_before(*entry, kind.older_than)) break;
      if (kind.folder && entry->kind == EntryKind::Folder) {
        if (remove_scratch_folder(*entry, path)) ++removed;
      } else if (!kind.folder && entry->kind == EntryKind::File) {
        if (remove_open(*entry)) ++removed;
      }
      break;
    }
  }
  return removed;
}

// The update's installer replaces files only where a package manager does not own them,
// which Windows does not tell; a folder that is there counts as writable.
Outcome check_writable_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return fail(error ? error.message() : "not a folder");
  return Outcome::success();
}

}  // namespace velmo
