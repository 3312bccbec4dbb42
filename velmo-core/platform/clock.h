// Time as operations see it: waiting, and the steady and wall clocks. Operations take these
// as values so that tests can give fixed clocks and a sleeper that never sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace velmo {

// Waits the duration, or less: it returns as soon as a stop is requested of the token.
using Sleeper = std::function<void(std::chrono::milliseconds duration, std::stop_token stop)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The real Sleeper. Safe from any thread.
void sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace velmo
