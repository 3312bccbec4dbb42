// Free TCP ports for tests that publish real ports: a port is free when a socket can be
// bound to it on every address of this computer. Ports handed out once are not handed out
// again by the same process, so one test can take several that differ.
#pragma once

#include <cstdint>

namespace velmo::testing {

// The first free port at or above `from`, searched from a place chosen at random once per
// process (two runs at once rarely collide) and wrapping round below 65536. 0 when none is free.
std::uint16_t free_port(std::uint16_t from = 40000);

}  // namespace velmo::testing
