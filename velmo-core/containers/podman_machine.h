// Bringing Podman's machine up, which "velmo setup" and ensure_runtime share. Runs on the
// calling thread and blocks while Podman runs (no time limit).
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "platform/program_runner.h"

namespace velmo {

// Receives one progress line at a time.
using ProgressWriter = std::function<void(const std::string& line)>;

// Creates Podman's machine on first use (never later: a vanished machine took the apps'
// data with it, which the message says) and starts it. Gives true when it ran
// "machine start", false when there was nothing to prepare (Podman answers, is missing or
// did not answer in time), or the message of the step that failed.
Result<bool> prepare_podman_machine(ProgramRunner& runner, bool first_use, const ProgressWriter& progress);

}  // namespace velmo
