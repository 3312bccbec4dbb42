// Bringing back, without words, the apps that were left running (what "resume" does), for
// the console's handler and the desktop program's start-up alike. Running markers stay.
#pragma once

#include <cstddef>

#include "base/result.h"
#include "context/context.h"

namespace velmo {

// Starts every catalogue app whose running marker is there and that is not ready, with the
// apps it uses; each failure is written as a line and the next app follows. Gives the
// number of marked apps (0: the runtime was not asked). Fails with the runtime's message,
// or "Not brought back: {names}." when any app failed.
Result<std::size_t> resume_apps(CoreContext& context);

}  // namespace velmo
