// The shared rule for commands whose second word names an app.
#pragma once

#include "base/result.h"
#include "commands/dispatch.h"

namespace velmo {

// "Usage: velmo {command} <app>" with fewer than two words; otherwise the app with the
// second word as id, or the catalogue's unknown-app message.
Result<Recipe> app_argument(const CoreContext& context, const Words& words);

}  // namespace velmo
