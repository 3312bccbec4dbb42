/*
 * Starts xdg-open with the address as its one argument, without waiting for it.
 */
#include "platform/opener.h"

#include "platform/posix/child_process.h"

namespace velmo {

Outcome open_address(const std::string& address) {
  posix::ChildSpec spec;
  spec.executable = "xdg-open";
  spec.arguments = {address};
  return posix::start_unwaited(spec, kNoAddressOpener);
}

}  // namespace velmo
