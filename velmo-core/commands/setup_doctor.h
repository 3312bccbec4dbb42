// The hint for failures of bringing Podman up that are most likely WSL's or the firmware's.
// The commands setup and doctor themselves are declared with every handler in
// commands/command_handlers.h.
#pragma once

#include <string>

#include "context/context.h"

namespace velmo {

// Empty unless the system is Windows; there it asks "wsl --status" and gives a text that
// begins with "\n  ".
std::string wsl_hint(const CoreContext& context);

}  // namespace velmo
