// Start: the one operation through which an app comes to run, whether it was never
// installed, is stopped, or was made from an older recipe. Runs on the calling thread,
// blocks in outside programs, probes and pauses of up to 2 seconds, and writes progress lines to the
// context's output. A message is returned, never written.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "context/context.h"
#include "containers/runtime.h"
#include "recipe/recipe.h"

namespace velmo {

// Starts the apps whose networks the app joins (when starts_used), then the app itself.
// Gives the app's port.
Result<std::uint16_t> start_with_uses(CoreContext& context, const Runtime& runtime,
                                      const Catalogue& catalogue, const Recipe& recipe);

// One app, without the apps it uses, holding the app's lock (containers/app_lock.h) from its
// settings until its containers are made, and again while it writes the running marker once
// the app answers. An added app that another Velmo forgot while this one waited for the lock
// is not started: "{name} was taken out of the list meanwhile, so it was not started." Gives
// the app's port.
Result<std::uint16_t> start_app(CoreContext& context, const Runtime& runtime, const Recipe& recipe);

// Starts the app when it is not ready, then opens its address in the browser.
Outcome open_app(CoreContext& context, const Catalogue& catalogue, const Recipe& recipe);

}  // namespace velmo
