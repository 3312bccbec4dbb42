#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmo {

std::string system_error_text(int code) { return std::generic_category().message(code); }

ReadAttempt read_file_if_exists(const std::filesystem::path& path) {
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
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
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

Result<std::string> read_file(const std::filesystem::path& path) {
  ReadAttempt attempt = read_file_if_exists(path);
  switch (attempt.status) {
    case ReadStatus::Read: return std::move(attempt.text);
    case ReadStatus::Missing: return fail(system_error_text(ENOENT));
    case ReadStatus::Failed: break;
  }
  return fail(attempt.error);
}

Outcome create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return Outcome::success();
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Outcome::success();
    return fail(system_error_text(ENOTDIR));
  }
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    Outcome made = create_private_folders(parent);
    if (!made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
  return Outcome::success();
}

Outcome write_private_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  // A file that was already there (a stale ".env.next", say) keeps its old mode unless told.
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(system_error_text(code));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(system_error_text(code));
    }
    written += static_cast<std::size_t>(put);
  }
  if (::close(fd) != 0) return fail(system_error_text(errno));
  return Outcome::success();
}

Outcome write_file_atomically(const std::filesystem::path& path,
                              const std::filesystem::path& temporary, std::string_view text) {
  Outcome written = write_private_file(temporary, text);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail(system_error_text(code));
  }
  return Outcome::success();
}

}  // namespace velmo
