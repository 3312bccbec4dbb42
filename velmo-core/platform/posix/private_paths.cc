#include "platform/private_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace velmo {

Result<bool> make_new_private_folder(const std::filesystem::path& folder) {
  // mkdir never follows a link at the last component: a link there is EEXIST like a folder.
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(system_error_text(errno));
}

Outcome make_owner_only(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Outcome::success();
    return fail(system_error_text(errno));
  }
  struct stat info {};
  int code = 0;
  if (::fstat(fd, &info) != 0) {
    code = errno;
  } else if (!S_ISREG(info.st_mode)) {
    code = EINVAL;
  } else if (::fchmod(fd, 0600) != 0) {
    code = errno;
  }
  ::close(fd);
  if (code != 0) return fail(system_error_text(code));
  return Outcome::success();
}

}  // namespace velmo
