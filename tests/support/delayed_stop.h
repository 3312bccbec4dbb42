// Requests a stop of a stop source from another thread after a delay, and keeps the moment
// it did, so that a test can measure how soon a wait ended after the request.
//
//   DelayedStop stop(world.stop, 200ms);
//   ... a call that waits ...
//   EXPECT_LT(stop.since_request(), 1s);
#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace velmo::testing {

class DelayedStop {
 public:
  DelayedStop(std::stop_source source, std::chrono::milliseconds delay);
  ~DelayedStop();  // joins the thread (cut short when the delay has not passed yet)
  DelayedStop(const DelayedStop&) = delete;
  DelayedStop& operator=(const DelayedStop&) = delete;

  // The time from the request to now; the longest duration when no request was made yet,
  // so a wait that ended before the request never passes for one that the request ended.
  std::chrono::steady_clock::duration since_request() const;

 private:
  static constexpr std::chrono::steady_clock::rep kNotYet = -1;
  std::atomic<std::chrono::steady_clock::rep> requested_at_{kNotYet};
  std::jthread thread_;
};

}  // namespace velmo::testing
