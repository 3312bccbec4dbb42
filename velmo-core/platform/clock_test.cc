// The real sleeper: it waits, and a stop request ends the wait at once.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "support/delayed_stop.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

TEST(StopAwareSleep, WaitsItsTimeUnlessAStopIsRequested) {
  std::stop_source never;
  auto started = std::chrono::steady_clock::now();
  sleep_unless_stopped(50ms, never.get_token());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);

  std::stop_source stop;
  testing::DelayedStop request(stop, 200ms);
  sleep_unless_stopped(std::chrono::milliseconds(30s), stop.get_token());
  EXPECT_LT(request.since_request(), 1s);

  started = std::chrono::steady_clock::now();
  sleep_unless_stopped(std::chrono::milliseconds(30s), stop.get_token());  // already stopped
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace velmo
