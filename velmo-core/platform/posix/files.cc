/*
 * Reads, writes, stamps and lists files, and makes, checks and clears away private folders,
 * through direct system calls whose errno becomes the failure text. The whole-file readers share
 * one loop with a size limit. Atomic writes fill a temporary file, flush it and rename it over the
 * target, so the order of these steps matters. Private folders are handled from a base downwards,
 * one level settled before the next. The sweep for stale temporaries works relative to an open
 * folder descriptor rather than by full paths.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_pieces.h"
#include "platform/private_folders.h"

namespace velmo {

std::string system_error_text(int code) { return std::generic_category().message(code); }

Outcome check_writable_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return fail(system_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(system_error_text(ENOTDIR));
  // access answers for the real user id and only for this moment, so a later write can still fail.
  if (::access(folder.c_str(), W_OK) != 0) return fail(system_error_text(errno));
  return Outcome::success();
}

namespace {

// st_mtim counts from 1970, while the result counts nanoseconds from file_clock's own epoch.
// Stamps therefore compare with each other and with std::filesystem times, but not with Unix
// times.
FileStamp stamp_of(const struct stat& info) {
  const std::chrono::sys_time<std::chrono::nanoseconds> changed{std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                std::chrono::nanoseconds(info.st_mtim.tv_nsec)};
  return FileStamp{static_cast<std::uint64_t>(info.st_size),
                   std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::file_clock::from_sys(changed).time_since_epoch())
                       .count()};
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return stamp_of(info);
}

namespace {

std::int64_t file_clock_nanoseconds(const struct timespec& time) {
  const std::chrono::sys_time<std::chrono::nanoseconds> at{std::chrono::seconds(time.tv_sec) +
                                                           std::chrono::nanoseconds(time.tv_nsec)};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::file_clock::from_sys(at).time_since_epoch())
      .count();
}

}  // namespace

std::optional<FolderStamp> folder_stamp(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  // Device and inode tell a folder from another one put under the same name. The change time moves
  // even when someone sets the modification time back.
  return FolderStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     file_clock_nanoseconds(info.st_mtim), file_clock_nanoseconds(info.st_ctim)};
}

// Overwrites part of a file that must already exist: without O_CREAT a missing one fails, and
// without O_TRUNC the bytes outside the range stay. Offset 10 with 4 bytes replaces bytes 10 to
// 13. A failure partway leaves the bytes written so far in place.
Outcome write_into_file(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes) {
  // O_NOFOLLOW refuses a link as the last part of the path. O_NONBLOCK makes the open of a FIFO
  // without a reader fail at once instead of waiting.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotAPlainFile));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A pwrite that returns 0 sets no errno, so EIO is reported for it. The code is saved first
      // because close may change errno.
      const int code = wrote < 0 ? errno : EIO;
      ::close(fd);
      return fail(system_error_text(code));
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Some file systems report a delayed write error only here, so success waits for close.
  if (::close(fd) != 0) return fail(system_error_text(errno));
  return Outcome::success();
}

// handle_ is opened from folder_, so the class must declare folder_ first. A failed open is not
// reported; of() then goes by the full path.
FolderStamps::FolderStamps(std::filesystem::path folder)
    : folder_(std::move(folder)), handle_(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

FolderStamps::~FolderStamps() {
  if (handle_ >= 0) ::close(handle_);
}

std::optional<FileStamp> FolderStamps::of(const std::string& name) const {
  if (handle_ < 0) return file_stamp(folder_ / name);
  struct stat info {};
  // The name is looked up in the folder that was opened, even if that folder has been renamed
  // since. Flags of 0 follow links, as stat does in file_stamp, so both ways give the same kind of
  // stamp.
  if (::fstatat(handle_, name.c_str(), &info, 0) != 0) return std::nullopt;
  return stamp_of(info);
}

std::vector<std::string> folder_entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty list as an empty folder. Names come in the
  // order the system lists them, unsorted.
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

namespace {

// Returns at most `most` bytes. For a file of 100 bytes and a limit of 40, the text is sized to
// 40, the first loop fills it and the second never runs. With a limit of 500, the first loop reads
// 100 bytes and the second finds the end.
ReadAttempt read_file_up_to(const std::filesystem::path& path, std::size_t most) {
  ReadAttempt attempt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      attempt.status = ReadStatus::Missing;
    } else {
      attempt.error = system_error_text(errno);
    }
    return attempt;
  }
  // A large file is read in one piece of the size it has; what it grew by since comes after.
  struct stat info {};
  // Files such as those under /proc report size 0 though they have content; they skip this block
  // and are read by the second loop.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    attempt.text.resize(std::min(static_cast<std::size_t>(info.st_size), most));
    std::size_t have = 0;
    while (have < attempt.text.size()) {
      const ssize_t got = ::read(fd, attempt.text.data() + have, attempt.text.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        attempt.error = system_error_text(errno);
        attempt.text.clear();
        ::close(fd);
        return attempt;
      }
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    // If the file shrank after fstat, the read ended early; this cuts off the zero bytes that were
    // never filled.
    attempt.text.resize(have);
  }
  char buffer[16384];
  while (attempt.text.size() < most) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, most - attempt.text.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      attempt.error = system_error_text(errno);
      ::close(fd);
      return attempt;
    }
    if (got == 0) break;
    attempt.text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  attempt.status = ReadStatus::Read;
  return attempt;
}

}  // namespace

ReadAttempt read_file_if_exists(const std::filesystem::path& path) {
  // The largest size_t works as no limit, since the smaller of it and the file's size is the
  // file's size.
  return read_file_up_to(path, std::numeric_limits<std::size_t>::max());
}

ReadAttempt read_file_start_if_exists(const std::filesystem::path& path, std::size_t most) {
  return read_file_up_to(path, most);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  ReadAttempt attempt = read_file_if_exists(path);
  switch (attempt.status) {
    case ReadStatus::Read: return std::move(attempt.text);
    // Callers of this form see a missing file as an ordinary failure, not as a status of its own.
    case ReadStatus::Missing: return fail(system_error_text(ENOENT));
    case ReadStatus::Failed: break;
  }
  return fail(attempt.error);
}

// Makes the missing parents first, by recursion: with only /a present, /a/b/c leads to /a/b and
// then /a/b/c. Folders already there are accepted whatever their owner or mode, unlike in
// ensure_private_folders.
Outcome create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return Outcome::success();
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Outcome::success();
    return fail(system_error_text(ENOTDIR));
  }
  const std::filesystem::path parent = folder.parent_path();
  // The parent of "/" is "/" itself, so this comparison ends the recursion at the root.
  if (!parent.empty() && parent != folder) {
    Outcome made = create_private_folders(parent);
    if (!made) return made;
  }
  // EEXIST counts as success because another process may have made the folder since the stat
  // above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
  return Outcome::success();
}

namespace {

// Only the owner may change what a private folder holds; a link could be pointed elsewhere
// by whoever owns it, so it does not count as the folder it names.
bool is_private_folder(const struct stat& info) {
  // Mode 0755 passes, since others may read, while 0775 fails on the group's write bit.
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Outcome write_all(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    // write may take fewer bytes than offered, so each round goes on from what has been written.
    const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    written += static_cast<std::size_t>(put);
  }
  return Outcome::success();
}

// Writes and closes fd, which is closed whatever happens.
Outcome write_and_close(int fd, std::string_view text) {
  Outcome written = write_all(fd, text);
  // The flush comes before the close, and so before the rename in write_file_atomically, so the
  // new name is not given to data still waiting to be written. The first error is the one kept.
  if (written && ::fsync(fd) != 0) written = fail(system_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(system_error_text(errno));
  return written;
}

}  // namespace

namespace {

Outcome check_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !is_private_folder(info)) return not_a_private_folder(folder);
  return Outcome::success();
}

}  // namespace

Outcome check_private_folders(const std::filesystem::path& base, const std::filesystem::path& folder) {
  for (const std::filesystem::path& at : folders_down(base, folder)) {
    struct stat info {};
    // A missing folder passes, and so do the folders below it, which cannot be there.
    if (::lstat(at.c_str(), &info) != 0 && errno == ENOENT) return Outcome::success();
    // An lstat that failed for a reason other than a missing name also gets here, and is not taken
    // for a missing folder.
    if (Outcome checked = check_private_folder(at); !checked) return checked;
  }
  return Outcome::success();
}

Outcome ensure_private_folders(const std::filesystem::path& base, const std::filesystem::path& folder) {
  // Folders above base are only made when missing; the ownership check starts at base.
  if (Outcome parents = create_private_folders(base.parent_path()); !parents) return parents;
  for (const std::filesystem::path& at : folders_down(base, folder)) {
    // Trying mkdir first leaves no gap between looking and making: success means this call made
    // the folder, so it needs no check.
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return fail(system_error_text(errno));
    // One that was there, or appeared meanwhile, is looked at before anything goes into it.
    if (Outcome checked = check_private_folder(at); !checked) return checked;
  }
  return Outcome::success();
}

Outcome write_private_file(const std::filesystem::path& path, std::string_view text) {
  // With the target as the stem, the temporary lies beside it, and the rename stays within one
  // file system.
  return write_file_atomically(path, path, text);
}

// A reader of path sees the old content or the whole new one. temporary_stem must be on the same
// file system as path, or the rename fails. A link at path is itself replaced, not the file it
// points to.
Outcome write_file_atomically(const std::filesystem::path& path,
                              const std::filesystem::path& temporary_stem, std::string_view text) {
  // A new file under a name no one can guess: O_EXCL never opens what another put there,
  // and O_NOFOLLOW never follows a link, so nothing is written through a link or into a FIFO.
  std::string temporary = temporary_stem.string() + ".XXXXXX";
  // mkostemp writes the chosen name over the X's, so temporary then holds the real name for the
  // rename and the unlink.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(system_error_text(errno));
  Outcome written = ::fchmod(fd, 0600) == 0 ? Outcome::success() : fail(system_error_text(errno));
  if (written) {
    written = write_and_close(fd, text);
  } else {
    ::close(fd);
  }
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(system_error_text(errno));
  // The failure text is already taken, so unlink may change errno. The target keeps its earlier
  // content.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Result<PrivateScratchFolder> PrivateScratchFolder::make(const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error_text(errno));  // made 0700
  return PrivateScratchFolder(std::filesystem::path(pattern));
}

Result<std::filesystem::path> PrivateScratchFolder::write_file(std::string_view name, std::string_view text) const {
  const std::filesystem::path file = path_ / std::string(name);
  // O_EXCL makes a second write under the same name fail instead of replacing the first file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  if (Outcome written = write_and_close(fd, text); !written) return written.failure();
  return file;
}

namespace {

bool changed_before(const struct stat& info, std::chrono::seconds age) {
  if (age.count() <= 0) return true;
  // With an age of 3600 and the time at 10000, a change at 6399 counts and one at 6400 does not.
  // An age of zero or less accepts every entry.
  return info.st_mtime < std::time(nullptr) - static_cast<std::time_t>(age.count());
}

// A PrivateScratchFolder holds plain files only; anything else in it keeps the folder.
// Everything goes through the folder's descriptor, so no link on the way is followed.
bool remove_scratch_folder(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // From here the listing owns fd, and closedir closes it; only a failed fdopendir leaves that to
  // this function.
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view inner = entry->d_name;
    if (inner == "." || inner == "..") continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      (void)::unlinkat(fd, entry->d_name, 0);
    }
  }
  ::closedir(entries);
  // The system removes only an empty folder, so anything left inside makes this fail. That is why
  // the unlink results above can be ignored.
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

// Counts only what was really removed; a folder that cannot be opened gives 0, like one with
// nothing stale in it.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, const std::vector<TemporaryKind>& kinds) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    for (const TemporaryKind& kind : kinds) {
      // The first kind whose name matches decides: each way on from here ends in a break, so later
      // kinds are not tried even when this one keeps the entry.
      if (!is_temporary_name(name, kind.prefix)) continue;
      struct stat info {};
      if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) break;
      // Another user's entries stay, and so do recent ones, which may still be in use.
      if (info.st_uid != ::geteuid() || !changed_before(info, kind.older_than)) break;
      // The entry's type must fit its kind: a plain file under a folder kind stays, and a link
      // fits neither.
      if (kind.folder && S_ISDIR(info.st_mode)) {
        if (remove_scratch_folder(fd, entry->d_name)) ++removed;
      } else if (!kind.folder && S_ISREG(info.st_mode)) {
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
      }
      break;
    }
  }
  ::closedir(entries);
  return removed;
}

}  // namespace velmo
