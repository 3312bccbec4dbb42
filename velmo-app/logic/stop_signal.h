// The stop request of every job: the program asks once (at quit), and every job's waits and
// outside programs end at once, through the token each job's CoreContext carries. Safe from
// any thread.
#pragma once

#include <chrono>
#include <stop_token>

namespace velmo::desktop {

class StopSignal {
 public:
  void request_stop() { source_.request_stop(); }
  bool stop_requested() const { return source_.stop_requested(); }
  std::stop_token token() const { return source_.get_token(); }
  // Waits for the duration or until a stop is requested, whichever comes first.
  void wait_for(std::chrono::milliseconds duration) const;

 private:
  std::stop_source source_;
};

}  // namespace velmo::desktop
