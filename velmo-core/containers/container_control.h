// Starting, stopping and removing single containers, which may be caught in their restart
// policy.
// Every container Velmo makes runs with "--restart unless-stopped"; one whose program ends
// at once is brought back again and again, and is "exited" most of the time. The runtime
// does not always take a stop in that state: a stop can land between two restarts and the
// policy goes on. Waits go through the context's sleeper.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "containers/runtime.h"
#include "context/context.h"

namespace velmo {

// "start" or "stop" of one container: through Podman's API where the runtime's listing came
// from it (no podman process), else, and whenever the API does not do it, the command, so
// that a failure is the command's own message ("\"podman stop ...\" failed ..."). A start
// ends at the context's stop request; a stop does not.
// found_running (when given) is set when the API said the stop stopped a running container;
// the command does not say so, and leaves it false.
Outcome start_container(CoreContext& context, const Runtime& runtime, const std::string& container);
Outcome stop_container(CoreContext& context, const Runtime& runtime, const std::string& container,
                       bool* found_running = nullptr);

// Stops the container until its restart count holds still for one wait (a few rounds at
// most). Never fails: a container that is gone or already down simply stays so.
void end_restarts(CoreContext& context, const Runtime& runtime, const std::string& container);

// The same for several containers at once: every round stops those whose count still moved
// and waits once for all of them, so that many settle in the time of one.
void end_restarts(CoreContext& context, const Runtime& runtime, const std::vector<std::string>& containers);

// Removes a container with its unnamed volumes. Podman refuses "rm -f" on a container
// between two restarts ("container state improper"): after a refusal the restarts are
// ended and the removal is tried again after a short wait.
Outcome remove_container(CoreContext& context, const Runtime& runtime, const std::string& container);

}  // namespace velmo
