/*
 * Opens a pipe and gives both ends to the caller's Pipe to close.
 */
#include "platform/posix/pipe.h"

#include <fcntl.h>

#include <cerrno>

namespace velmo::posix {

int open_pipe(Pipe& pipe, bool non_blocking_read) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read_end = Descriptor(fds[0]);
  pipe.write_end = Descriptor(fds[1]);
  // Set afterwards, since pipe2 would make both ends non-blocking.
  if (non_blocking_read) {
    const int flags = ::fcntl(fds[0], F_GETFL);
    if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  }
  return 0;
}

}  // namespace velmo::posix
