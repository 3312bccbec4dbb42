// Time as operations see it: waiting, and the steady and wall clocks. Operations take these
// as values so that tests can give fixed clocks and a sleeper that never sleeps.
#pragma once

#include <chrono>
#include <functional>

namespace velmo {

using Sleeper = std::function<void(std::chrono::milliseconds)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

}  // namespace velmo
