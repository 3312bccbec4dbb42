// A stop request for the long-lived jobs: waits that end at once when the program asks its
// watchers to stop. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmo::desktop {

class StopSignal {
 public:
  void request_stop();
  bool stop_requested() const;
  // Waits for the duration or until a stop is requested, whichever comes first.
  void wait_for(std::chrono::milliseconds duration) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
};

}  // namespace velmo::desktop
