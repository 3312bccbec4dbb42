/*
 * Compares the effective user id with 0, except on Windows.
 */
#include "platform/user.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace velmo {

bool running_as_superuser() {
#if defined(_WIN32)
  return false;
#else
  return geteuid() == 0;
#endif
}

}  // namespace velmo
