#include "support/free_port.h"

#include <random>
#include <set>

#include "support/sockets.h"

namespace velmo::testing {

std::uint16_t free_port(std::uint16_t from) {
  static std::set<std::uint16_t> handed_out;
  const unsigned span = 65536u - from;
  if (from == 0 || span == 0) return 0;
  // Test binaries that run at the same time start their search at different ports.
  static const unsigned seed = std::random_device{}();
  const unsigned start = seed % span;
  for (unsigned step = 0; step < span; ++step) {
    const auto port = static_cast<std::uint16_t>(from + (start + step) % span);
    if (handed_out.count(port) == 0 && can_bind_any(port)) {
      handed_out.insert(port);
      return port;
    }
  }
  return 0;
}

}  // namespace velmo::testing
