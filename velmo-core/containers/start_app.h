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

// What the user said about an update of the app (the used apps always start with the
// defaults): a label whose update failed and was undone, or that the user went back from,
// is tried again only on their word; the data is copied before an update unless they said
// to update without the copy.
struct StartOptions {
  bool retry_failed_update = false;  // velmo start: try again an update that failed
  bool update_held = false;          // velmo start --update: update what the user went back from
  bool copy_data = true;             // false with --no-data-copy
};

// Starts the apps whose networks the app joins (when starts_used), then the app itself.
// Gives the app's port.
Result<std::uint16_t> start_with_uses(CoreContext& context, const Runtime& runtime,
                                      const Catalogue& catalogue, const Recipe& recipe,
                                      const StartOptions& options = {});

// One app, without the apps it uses, holding the app's lock (containers/app_lock.h) from its
// settings until its containers are made, and again while it writes the running marker once
// the app answers. An added app that another Velmo forgot while this one waited for the lock
// is not started: "{name} was taken out of the list meanwhile, so it was not started." Gives
// the app's port. A container made from another recipe or other settings makes the start an
// update (containers/app_update.h), which holds the lock to its end.
Result<std::uint16_t> start_app(CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                                const StartOptions& options = {});

// Starts the app when it is not ready, then opens its address in the browser.
Outcome open_app(CoreContext& context, const Catalogue& catalogue, const Recipe& recipe);

}  // namespace velmo
