/*
 * Fills a child specification for a program in a new session and starts it without waiting for its
 * end.
 */
#include "gtk/program_start.h"

#include "platform/posix/child_process.h"

namespace velmo::desktop {

Outcome start_detached(const std::string& program, const std::vector<std::string>& arguments,
                       const std::optional<std::string>& path) {
  posix::ChildSpec spec;
  spec.executable = program;
  spec.arguments = arguments;
  spec.new_session = true;
  const Environment environment = path ? Environment{{"PATH", *path}} : Environment{};
  // The spec holds a pointer, so environment has to outlive the start below.
  if (path) spec.added_environment = &environment;
  return posix::start_unwaited(spec);
}

}  // namespace velmo::desktop
