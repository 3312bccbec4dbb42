/*
 * A thread waits out the delay on a condition variable that its own stop token can wake, then
 * stamps the steady clock and stops the source.
 */
#include "support/delayed_stop.h"

#include <condition_variable>
#include <mutex>

namespace velmo::testing {

DelayedStop::DelayedStop(std::stop_source source, std::chrono::milliseconds delay) {
  thread_ = std::jthread([this, source, delay](std::stop_token cancelled) mutable {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    if (woken.wait_for(lock, cancelled, delay, [] { return false; }) || cancelled.stop_requested()) return;
    // Stored before the request, so that a waiter which the request wakes finds a time here and
    // not kNotYet.
    requested_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
    source.request_stop();
  });
}

DelayedStop::~DelayedStop() {
  thread_.request_stop();
  thread_.join();
}

std::chrono::steady_clock::duration DelayedStop::since_request() const {
  const auto at = requested_at_.load();
  if (at == kNotYet) return std::chrono::steady_clock::duration::max();
  return std::chrono::steady_clock::now() - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
}

}  // namespace velmo::testing
