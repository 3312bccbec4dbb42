#include "support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace velmo::testing {
namespace {

// Binding the wildcard address fails while anything listens on the port on any address,
// the loopback address included.
bool can_bind(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

}  // namespace

std::uint16_t free_port(std::uint16_t from) {
  static std::set<std::uint16_t> handed_out;
  const unsigned span = 65536u - from;
  if (from == 0 || span == 0) return 0;
  const unsigned start = (static_cast<unsigned>(getpid()) * 37u) % span;
  for (unsigned step = 0; step < span; ++step) {
    const auto port = static_cast<std::uint16_t>(from + (start + step) % span);
    if (handed_out.count(port) == 0 && can_bind(port)) {
      handed_out.insert(port);
      return port;
    }
  }
  return 0;
}

}  // namespace velmo::testing
