#include "platform/clock.h"

#include <condition_variable>
#include <mutex>

namespace velmo {

void sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) {
  // Nothing is ever notified: the wait ends when its time is up or the token's stop
  // callback wakes it.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace velmo
