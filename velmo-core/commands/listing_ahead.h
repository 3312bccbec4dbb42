// The runtime's listing that `list` shows, asked on the calling thread while other work (the
// console program's reading of the catalogue) runs on a helper thread: the listing needs
// nothing of the catalogue, and the runtime's answer takes longer than the reading. The
// runtime's program is started by the thread that is already running: a new thread can wait
// for a processor until the thread that made it is done, and the program would then start
// only after the reading.
#pragma once

#include <functional>
#include <optional>

#include "base/result.h"
#include "containers/runtime.h"
#include "context/context.h"

namespace velmo {

class ListingAhead {
 public:
  // Runs `beside` on a helper thread (on this one first when no thread can be started) while
  // this thread asks the runtime, and returns when both are done. The listing uses the
  // context's runner, sockets, system and stop only; `beside` must leave them alone.
  ListingAhead(const CoreContext& context, const std::function<void()>& beside);

  // detect_runtime's answer; asked anew when it was taken already.
  Result<Runtime> take();

 private:
  const CoreContext& context_;
  std::optional<Result<Runtime>> answer_;
};

}  // namespace velmo
