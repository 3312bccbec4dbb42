// The socket calls the test servers need, the same on every system: Winsock on Windows,
// BSD sockets elsewhere. Sockets are made non-blocking and never reach a child process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmo::testing {

using SocketId = std::intptr_t;
inline constexpr SocketId kNoSocket = -1;

enum PollEvents : short { kReadable = 1, kWritable = 2 };

// A TCP socket, non-blocking; kNoSocket when it cannot be made.
SocketId open_tcp_socket();
// Listens on 127.0.0.1 on the port (0: the system picks one); gives the port, 0 on failure.
std::uint16_t listen_on_loopback(SocketId socket, std::uint16_t port, int backlog);
// Whether the wildcard address can be bound on the port: binding it fails while anything
// listens on the port on any address, the loopback address included.
bool can_bind_any(std::uint16_t port);
SocketId accept_connection(SocketId listener);  // non-blocking; kNoSocket when none
void close_socket(SocketId socket);
void shut_down_sending(SocketId socket);

// Bytes moved, 0 at the end of the stream, -1 on an error (would_block() tells a wait).
long send_bytes(SocketId socket, const char* bytes, std::size_t size);  // never a signal
long receive_bytes(SocketId socket, char* buffer, std::size_t size);
bool would_block();

// Waits until the socket has the events or wake is readable (or hung up), at most limit_ms
// (-1: no limit). 1: the socket is ready; 0: the time passed; -2: woken; -1: an error.
int wait_for_socket(SocketId socket, short events, SocketId wake, int limit_ms);

// Two connected ends: closing write_end wakes every wait on read_end.
struct WakePair {
  SocketId read_end = kNoSocket;
  SocketId write_end = kNoSocket;
};
bool open_wake_pair(WakePair& pair);

// A socket bound to a port of 127.0.0.1 that does not listen: connections there are refused.
class BoundPort {
 public:
  BoundPort();
  ~BoundPort();
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  SocketId socket_ = kNoSocket;
  std::uint16_t port_ = 0;
};

}  // namespace velmo::testing
