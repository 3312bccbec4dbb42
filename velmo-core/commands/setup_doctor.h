// Bringing Podman up: the machine routine that setup and ensure_runtime share, and the hint
// for failures that are most likely WSL's or the firmware's. The commands setup and doctor
// themselves are declared with every handler in commands/command_handlers.h.
// Everything runs on the calling thread and blocks while Podman runs (no time limit).
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "commands/context.h"
#include "containers/program_runner.h"

namespace velmo {

// Receives one progress line at a time.
using ProgressWriter = std::function<void(const std::string& line)>;

// Creates Podman's machine on first use (never later: a vanished machine took the apps'
// data with it, which the message says) and starts it. Gives true when it ran
// "machine start", false when there was nothing to prepare (Podman answers, is missing or
// did not answer in time), or the message of the step that failed.
Result<bool> prepare_podman_machine(ProgramRunner& runner, bool first_use, const ProgressWriter& progress);

// Empty unless the system name is "windows"; there it asks "wsl --status" and gives a text
// that begins with "\n  ".
std::string wsl_hint(const CoreContext& context);

}  // namespace velmo
