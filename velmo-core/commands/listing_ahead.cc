#include "commands/listing_ahead.h"

#include <system_error>
#include <utility>

namespace velmo {

ListingAhead::ListingAhead(const CoreContext& context) : context_(context) {
  try {
    thread_ = std::thread([this] { answer_.emplace(detect_runtime(context_)); });
  } catch (const std::system_error&) {
    // take() asks then, as the command would have.
  }
}

ListingAhead::~ListingAhead() {
  if (thread_.joinable()) thread_.join();
}

Result<Runtime> ListingAhead::take() {
  if (thread_.joinable()) thread_.join();
  if (!answer_) return detect_runtime(context_);
  Result<Runtime> answer = std::move(*answer_);
  answer_.reset();
  return answer;
}

}  // namespace velmo
