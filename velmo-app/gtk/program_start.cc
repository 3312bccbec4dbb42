#include "gtk/program_start.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/posix/child_process.h"

namespace velmo::desktop {

Outcome start_detached(const std::string& program, const std::vector<std::string>& arguments,
                       const std::optional<std::string>& path) {
  posix::ChildSpec spec;
  spec.executable = program;
  spec.arguments = arguments;
  spec.new_session = true;
  const Environment environment = path ? Environment{{"PATH", *path}} : Environment{};
  if (path) spec.added_environment = &environment;
  RunResult<int> child = posix::spawn_child(spec);
  if (!child.ok()) {
    if (child.error().kind == RunError::Kind::ProgramNotFound) return fail(std::generic_category().message(ENOENT));
    return fail(child.error().text());
  }
  const int pid = child.value();
  try {
    std::thread([pid] { (void)posix::wait_for_child(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is reaped once this program ends; it was started all the same.
  }
  return Outcome::success();
}

}  // namespace velmo::desktop
