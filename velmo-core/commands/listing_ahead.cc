/*
 * Does both jobs in the constructor and keeps the answer, so take() needs no lock: it hands the
 * answer over once and asks the runtime itself after that.
 */
#include "commands/listing_ahead.h"

#include <system_error>
#include <thread>
#include <utility>

namespace velmo {

ListingAhead::ListingAhead(const CoreContext& context, const std::function<void()>& beside) : context_(context) {
  std::thread helper;
  try {
    helper = std::thread(beside);
  } catch (const std::system_error&) {
    beside();
  }
  answer_.emplace(detect_runtime(context_));
  if (helper.joinable()) helper.join();
}

Result<Runtime> ListingAhead::take() {
  if (!answer_) return detect_runtime(context_);
  Result<Runtime> answer = std::move(*answer_);
  // Moving out leaves the optional filled, so it is emptied for the next call to ask anew.
  answer_.reset();
  return answer;
}

}  // namespace velmo
