/*
 * Puts two socket APIs behind one set of calls: each platform branch defines the same small native
 * helpers, and the code after them is written once on top. Handles travel as SocketId, with
 * kNoSocket for failure whatever value the system uses. new_socket() gives a blocking socket;
 * open_tcp_socket() and accept_connection() switch theirs to non-blocking, so a transfer on those
 * can fail just because it would have to wait. would_block() tells that case by the last error, so
 * ask it right after the failed call, before anything else can change that error.
 */
#include "support/sockets.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velmo::testing {

#if defined(_WIN32)
namespace {
using Native = SOCKET;
using Length = int;
constexpr Native kInvalid = INVALID_SOCKET;
Native native(SocketId socket) { return static_cast<Native>(socket); }
// SOCKET is unsigned, so failure is matched by name; a test for a negative value would never hold.
SocketId id_of(Native socket) { return socket == INVALID_SOCKET ? kNoSocket : static_cast<SocketId>(socket); }
// Winsock must be started before the first socket is made. call_once lets new_socket() ask each
// time, from several threads too.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
bool make_non_blocking(Native socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}
Native new_socket() {
  start_winsock();
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
int poll_native(pollfd* fds, int count, int limit_ms) { return WSAPoll(fds, static_cast<ULONG>(count), limit_ms); }
bool interrupted() { return WSAGetLastError() == WSAEINTR; }
}  // namespace

void close_socket(SocketId socket) {
  if (socket != kNoSocket) closesocket(native(socket));
}
void shut_down_sending(SocketId socket) { shutdown(native(socket), SD_SEND); }
long send_bytes(SocketId socket, const char* bytes, std::size_t size) {
  return ::send(native(socket), bytes, static_cast<int>(size), 0);
}
long receive_bytes(SocketId socket, char* buffer, std::size_t size) {
  return ::recv(native(socket), buffer, static_cast<int>(size), 0);
}
// An interrupted call counts as a wait too: in both cases nothing was moved and the caller tries
// again.
bool would_block() {
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}
#else
namespace {
using Native = int;
using Length = socklen_t;
constexpr Native kInvalid = -1;
Native native(SocketId socket) { return static_cast<Native>(socket); }
SocketId id_of(Native socket) { return socket < 0 ? kNoSocket : socket; }
bool make_non_blocking(Native socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}
// Setting close-on-exec while the socket is made leaves no moment in which another thread could
// start a child that inherits it.
Native new_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int poll_native(pollfd* fds, int count, int limit_ms) { return ::poll(fds, static_cast<nfds_t>(count), limit_ms); }
bool interrupted() { return errno == EINTR; }
}  // namespace

void close_socket(SocketId socket) {
  if (socket != kNoSocket) ::close(native(socket));
}
void shut_down_sending(SocketId socket) { ::shutdown(native(socket), SHUT_WR); }
long send_bytes(SocketId socket, const char* bytes, std::size_t size) {
  // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and by default end
  // the test process; with it the call fails with EPIPE.
  return ::send(native(socket), bytes, size, MSG_NOSIGNAL);
}
long receive_bytes(SocketId socket, char* buffer, std::size_t size) { return ::recv(native(socket), buffer, size, 0); }
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
#endif

namespace {

sockaddr_in loopback(std::uint16_t port, bool any = false) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
  return address;
}

// The port a bound socket has; 0 on failure.
std::uint16_t bound_port(Native socket) {
  sockaddr_in address{};
  Length size = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

SocketId open_tcp_socket() {
  const Native socket = new_socket();
  if (socket == kInvalid) return kNoSocket;
  if (!make_non_blocking(socket)) {
    close_socket(id_of(socket));
    return kNoSocket;
  }
  return id_of(socket);
}

// With port 0 the system chooses during bind(), and bound_port() reads the number back. On POSIX
// the reuse option lets a port be taken again while old connections on it linger in TIME_WAIT.
// After a failure the socket is still open and the caller's to close.
std::uint16_t listen_on_loopback(SocketId socket, std::uint16_t port, int backlog) {
#if !defined(_WIN32)
  // On Windows the same option lets a second listener take the port.
  const int reuse = 1;
  ::setsockopt(native(socket), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
  const sockaddr_in address = loopback(port);
  if (::bind(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(native(socket), backlog) != 0) {
    return 0;
  }
  return bound_port(native(socket));
}

// Tries the bind on a socket of its own and closes it at once, so the answer holds only for that
// moment. The reuse option is left unset here, because on some systems it lets a wildcard bind
// succeed beside a loopback listener.
bool can_bind_any(std::uint16_t port) {
  const Native socket = new_socket();
  if (socket == kInvalid) return false;
  const sockaddr_in address = loopback(port, true);
  const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close_socket(id_of(socket));
  return bound;
}

SocketId accept_connection(SocketId listener) {
  const Native connection = ::accept(native(listener), nullptr, nullptr);
  if (connection == kInvalid) return kNoSocket;
#if !defined(_WIN32)
  ::fcntl(connection, F_SETFD, FD_CLOEXEC);
#endif
  make_non_blocking(connection);
  return id_of(connection);
}

int wait_for_socket(SocketId socket, short events, SocketId wake, int limit_ms) {
  pollfd fds[2] = {};
  fds[0].fd = native(socket);
  fds[0].events = static_cast<short>(((events & kReadable) != 0 ? POLLIN : 0) | ((events & kWritable) != 0 ? POLLOUT : 0));
  fds[1].fd = native(wake);
  fds[1].events = POLLIN;
  // Without a socket only the wake entry is polled: first points at fds[1] and count is 1.
  const int count = socket == kNoSocket ? 1 : 2;
  pollfd* first = socket == kNoSocket ? &fds[1] : &fds[0];
  while (true) {
    const int polled = poll_native(first, count, limit_ms);
    if (polled < 0 && interrupted()) continue;
    if (polled < 0) return -1;
    if (polled == 0) return 0;
    // Wake is looked at first, so it wins when both are ready. Any event counts, because closing
    // the write end may show as a hang-up without POLLIN.
    if (fds[1].revents != 0) return -2;
    // Errors and hang-ups on the socket, which poll reports unasked, also give 1; the caller's
    // next transfer brings them out.
    return 1;
  }
}

bool open_wake_pair(WakePair& pair) {
#if defined(_WIN32)
  // Windows polls sockets only: a connected pair over the loopback stands in for a pipe.
  const SocketId listener = open_tcp_socket();
  // Each step hands on a failure value when the one before it failed, so one check further down
  // covers them all.
  const std::uint16_t port = listener == kNoSocket ? 0 : listen_on_loopback(listener, 0, 1);
  const Native client = port == 0 ? kInvalid : new_socket();
  const sockaddr_in address = loopback(port);
  bool made = client != kInvalid && ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // The blocking connect has come back, so the connection waits in the listener's queue.
  const SocketId accepted = made ? accept_connection(listener) : kNoSocket;
  close_socket(listener);
  if (!made || accepted == kNoSocket) {
    // close_socket() passes over kNoSocket, so both ends can be given to it whichever of them was
    // made.
    close_socket(id_of(client));
    close_socket(accepted);
    return false;
  }
  pair.read_end = accepted;
  pair.write_end = id_of(client);
  return true;
#else
  int ends[2];
  // Close-on-exec matters for waking as well: a child holding a copy of the write end would keep
  // the pipe open after the test closes its own.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  pair.read_end = ends[0];
  pair.write_end = ends[1];
  return true;
#endif
}

// Failure shows only as port() being 0. The socket is kept until the destructor, which holds the
// port for as long as the object lives.
BoundPort::BoundPort() {
  const Native socket = new_socket();
  if (socket == kInvalid) return;
  socket_ = id_of(socket);
  const sockaddr_in address = loopback(0);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) port_ = bound_port(socket);
}

BoundPort::~BoundPort() { close_socket(socket_); }

}  // namespace velmo::testing
