// Steps of the start flow that an update takes too (containers/start_app.cc), so that a
// container is made, and an app waited for, the same way whether it is installed, started
// or updated. Same threads and messages as start_app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "containers/run_arguments.h"
#include "containers/runtime.h"
#include "context/context.h"
#include "recipe/recipe.h"

namespace velmo {

// "{name}", or "{name}'s helper \"{helper}\"".
std::string label_of_container(const Recipe& recipe, const std::optional<std::string>& helper);

// The container's image is here, downloaded when needed; the app's own download's reference
// takes the image's place in arguments.
Outcome make_image_ready(CoreContext& context, const Runtime& runtime, const Recipe& recipe, RunArguments& arguments);

// Networks, then the run, of a container whose image is ready: "{label} could not be started: ...".
Outcome make_container(CoreContext& context, const Runtime& runtime, const Recipe& recipe, RunArguments arguments);

// The "Waiting for {name} ..." line and the wait, with the start flow's failure sentences.
Outcome wait_for_answer(CoreContext& context, const Runtime& runtime, const Recipe& recipe, std::uint16_t port);

}  // namespace velmo
