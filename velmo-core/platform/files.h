// File services with the modes Velmo needs: settings and backups hold secrets, so what
// Velmo creates for them is readable and writable by its owner only (0600 / 0700).
// Failures carry the system's description of the error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmo {

// The whole file, or the system's description of why it could not be read. Use
// read_file_if_exists where a missing file is not an error.
Result<std::string> read_file(const std::filesystem::path& path);

enum class ReadStatus { Read, Missing, Failed };
struct ReadAttempt {
  ReadStatus status = ReadStatus::Failed;
  std::string text;   // when Read
  std::string error;  // when Failed: the system's description
};
ReadAttempt read_file_if_exists(const std::filesystem::path& path);
// The same for no more than the file's first `most` bytes.
ReadAttempt read_file_start_if_exists(const std::filesystem::path& path, std::size_t most);

// A file's size and its last change, in nanoseconds of std::filesystem's clock
// (file_time_type), looked at in one call. Nothing when it cannot be looked at.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t changed = 0;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// What tells whether a folder's entries may have changed: adding, removing or renaming an
// entry sets its modification time (and its status-change time) to the time of the change;
// replacing the folder gives another device or inode. Nothing where the system gives no
// such guarantee: Windows keeps no folder times on some of its file systems (FAT).
struct FolderStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified = 0;  // nanoseconds of file_stamp's clock
  std::int64_t changed = 0;   // the status-change time, likewise
  bool operator==(const FolderStamp&) const = default;
};
std::optional<FolderStamp> folder_stamp(const std::filesystem::path& folder);

// Writes the bytes over the file's own, from offset on, in place: its folder does not change.
// A link is not followed, and a missing file is not made.
Outcome write_into_file(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes);

// file_stamp for many files of one folder: the folder is opened once, so that the system does
// not walk the folder's path again for each file. Safe from several threads at once.
class FolderStamps {
 public:
  explicit FolderStamps(std::filesystem::path folder);
  ~FolderStamps();
  FolderStamps(const FolderStamps&) = delete;
  FolderStamps& operator=(const FolderStamps&) = delete;

  std::optional<FileStamp> of(const std::string& name) const;

 private:
  std::filesystem::path folder_;
  int handle_ = -1;  // the open folder where the system has one, else -1: each file by its path
};

// The names of the folder's entries, "." and ".." left out, in the system's order; none when
// it cannot be read. Cheaper than std::filesystem's iterator, which makes a path of each.
std::vector<std::string> folder_entry_names(const std::filesystem::path& folder);

// Creates the folder and its missing parents; those it creates get mode 0700.
Outcome create_private_folders(const std::filesystem::path& folder);

// Refuses the first folder from base down to folder (base included) that is there but that
// others could change under Velmo: a link, something other than a folder, a folder of another
// user, or one that its group or others may write to. The refusal names the folder:
// "{folder} is not a private folder of yours, so Velmo does not keep secrets in it. ...".
// Folders that are not there yet pass. folder must lie below base (or be base).
Outcome check_private_folders(const std::filesystem::path& base, const std::filesystem::path& folder);

// Makes the missing folders from base down to folder (base's missing parents too), each
// 0700, then check_private_folders. Failures to make one carry the system's description.
Outcome ensure_private_folders(const std::filesystem::path& base, const std::filesystem::path& folder);

// Replaces the file with a new one (mode 0600) holding the whole text, as
// write_file_atomically does beside it: a link in its place is replaced, never followed.
Outcome write_private_file(const std::filesystem::path& path, std::string_view text);

// Writes the text (mode 0600) to a new temporary file beside path, then renames it over
// path, so readers see the old file or the new one, never half of one. The temporary's name
// is temporary_stem followed by a part no one can guess, and it is made anew (O_EXCL,
// O_NOFOLLOW): whatever waits under a name, a link or a FIFO, is never written through. The
// temporary is removed on failure.
Outcome write_file_atomically(const std::filesystem::path& path,
                              const std::filesystem::path& temporary_stem, std::string_view text);

// A fresh folder of its own (mode 0700, a name no one can guess) for files that hold secrets
// for another program; removed with everything in it when the object goes.
class PrivateScratchFolder {
 public:
  // Made below parent, its name prefix followed by six random characters.
  static Result<PrivateScratchFolder> make(const std::filesystem::path& parent, std::string_view prefix);

  PrivateScratchFolder(PrivateScratchFolder&& other) noexcept;
  PrivateScratchFolder& operator=(PrivateScratchFolder&& other) noexcept;
  PrivateScratchFolder(const PrivateScratchFolder&) = delete;
  PrivateScratchFolder& operator=(const PrivateScratchFolder&) = delete;
  ~PrivateScratchFolder();

  const std::filesystem::path& path() const { return path_; }

  // A new file in the folder (mode 0600) holding the text; gives its path.
  Result<std::filesystem::path> write_file(std::string_view name, std::string_view text) const;

 private:
  explicit PrivateScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
};

// A kind of temporary that a write leaves behind when its process ends before its rename or
// its clean-up (a kill -9): prefix followed by the six letters or digits that
// write_file_atomically (after "{stem}.") and PrivateScratchFolder put in their names.
struct TemporaryKind {
  std::string prefix;
  bool folder = false;  // a PrivateScratchFolder's, else a file of write_file_atomically
  // Only ones last changed longer ago than this go: for temporaries whose writers hold no
  // lock the caller could take, their age is what tells that no writer still has them.
  std::chrono::seconds older_than{0};
};

// Removes from folder the temporaries of these kinds that the user owns: plain files, and
// folders with the plain files in them (one that holds anything else stays, with that). The caller knows (by the lock their writers hold, or by
// their age) that no writer has them any more. A link is never followed nor removed, and
// every other name stays. Gives how many went; what cannot be removed simply stays.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, const std::vector<TemporaryKind>& kinds);

// The system's description of errno-style codes, as "No such file or directory".
std::string system_error_text(int code);

// Success when this process may make and replace files in the folder (POSIX: access W_OK,
// which also sees a read-only file system); failure: the system's description.
Outcome check_writable_folder(const std::filesystem::path& folder);

}  // namespace velmo
