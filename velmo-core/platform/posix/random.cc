/*
 * Fills the whole buffer from getrandom, looping because one call may return fewer bytes than
 * asked or be interrupted by a signal before giving any.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace velmo {

Outcome system_random(unsigned char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(buffer + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("The operating system gave no random data.");
    }
    filled += static_cast<std::size_t>(got);
  }
  return Outcome::success();
}

}  // namespace velmo
