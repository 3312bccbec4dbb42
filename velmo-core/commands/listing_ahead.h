// The runtime's listing that `list` shows, asked on a thread of its own from the moment a
// ListingAhead is made: the console program reads and checks the catalogue meanwhile, since
// the listing needs nothing of it and the runtime's answer takes longer than the reading.
#pragma once

#include <optional>
#include <thread>

#include "base/result.h"
#include "containers/runtime.h"
#include "context/context.h"

namespace velmo {

class ListingAhead {
 public:
  // Uses the context's runner, sockets, system and stop only, which must not change while
  // the listing runs; the context must outlive this object.
  explicit ListingAhead(const CoreContext& context);
  ~ListingAhead();
  ListingAhead(const ListingAhead&) = delete;
  ListingAhead& operator=(const ListingAhead&) = delete;

  // detect_runtime's answer, waited for; asked here when no thread could be started.
  Result<Runtime> take();

 private:
  const CoreContext& context_;
  std::optional<Result<Runtime>> answer_;
  std::thread thread_;
};

}  // namespace velmo
