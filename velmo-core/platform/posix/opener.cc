#include "platform/opener.h"

#include <system_error>
#include <thread>

#include "platform/posix/child_process.h"

namespace velmo {

Outcome open_address(const std::string& address) {
  posix::ChildSpec spec;
  spec.executable = "xdg-open";
  spec.arguments = {address};
  RunResult<int> child = posix::spawn_child(spec);
  if (!child.ok()) {
    if (child.error().kind == RunError::Kind::ProgramNotFound) return fail(kNoAddressOpener);
    return fail(child.error().text());
  }
  // Nobody waits for the opener, so a thread of its own reaps it: no zombie is left while
  // this process lives (and once it ends, the system reaps its orphans).
  const int pid = child.value();
  try {
    std::thread([pid] { (void)posix::wait_for_child(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the opener is reaped with this process; it was started all the same.
  }
  return Outcome::success();
}

}  // namespace velmo
