// Every command of the table: called with the context and all argument words (the first is
// the command word as typed). Each returns success or the one message that stopped it.
#pragma once

#include "commands/dispatch.h"
#include "containers/runtime.h"

namespace velmo {

Outcome list(CoreContext& context, const Words& words);     // list, ls, status
// list with the runtime's answer asked already (a ListingAhead's).
Outcome list_shown(CoreContext& context, const Words& words, const Result<Runtime>& runtime);
Outcome start(CoreContext& context, const Words& words);    // start, install
Outcome open(CoreContext& context, const Words& words);
Outcome stop(CoreContext& context, const Words& words);
Outcome remove(CoreContext& context, const Words& words);
Outcome resume(CoreContext& context, const Words& words);
Outcome logs(CoreContext& context, const Words& words);
Outcome model(CoreContext& context, const Words& words);
Outcome backup(CoreContext& context, const Words& words);
Outcome restore(CoreContext& context, const Words& words);
Outcome rollback(CoreContext& context, const Words& words);
Outcome doctor(CoreContext& context, const Words& words);
Outcome setup(CoreContext& context, const Words& words);
Outcome update(CoreContext& context, const Words& words);
Outcome check(CoreContext& context, const Words& words);
Outcome add(CoreContext& context, const Words& words);
Outcome forget(CoreContext& context, const Words& words);
Outcome shelf(CoreContext& context, const Words& words);
Outcome export_app(CoreContext& context, const Words& words);
Outcome bundle(CoreContext& context, const Words& words);

}  // namespace velmo
