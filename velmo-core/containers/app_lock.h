// One change of an app at a time. Starting (from its settings until its containers are
// made), stopping, removing, backing up and restoring an app hold its lock, a file in the
// app's folder, so two Velmos (two terminals, the console beside the desktop program, two
// desktop jobs) never make two secrets or two containers for it. A second one waits, says
// so once, and looks at the containers again before it goes on, since the first one may
// have changed them.
#pragma once

#include "base/result.h"
#include "containers/runtime.h"
#include "context/context.h"
#include "platform/file_lock.h"
#include "recipe/recipe.h"

namespace velmo {

struct AppLock {
  FileLock lock;
  bool waited = false;  // another Velmo held it first
};

// Takes the app's lock, polling every 100 ms through the context's sleeper while another
// holder has it, after writing "{name} is being changed by another Velmo; waiting ...". A
// stop request ends the wait with "{name} was not changed: the wait for the other Velmo
// was stopped."
// After a wait, runtime's table (when given) is listed again; a failed listing keeps it.
// Fails with "The lock file {path} could not be opened: {error}" when the file cannot be
// made or is not a plain file.
Result<AppLock> lock_app(CoreContext& context, const Recipe& recipe, Runtime* runtime = nullptr);

}  // namespace velmo
