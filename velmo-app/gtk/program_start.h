// Starting a program that the desktop hands to the user (a terminal, Podman Desktop): every
// standard stream on the null device, in a session of its own so that it outlives this
// program, never waited for, and reaped when it ends so that no zombie stays. Safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmo::desktop {

// path, when given, replaces PATH in the program's environment. Failure: the system's
// description of why it could not be started, as "No such file or directory".
Outcome start_detached(const std::string& program, const std::vector<std::string>& arguments,
                       const std::optional<std::string>& path);

}  // namespace velmo::desktop
