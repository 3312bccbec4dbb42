#include "platform/probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <mutex>

namespace velmo {
namespace {

constexpr long kConnectMilliseconds = 2000;
constexpr DWORD kTransferMilliseconds = 3000;
constexpr int kAnswerBytes = 12;

// Winsock is started once for the life of the process and never cleaned up: the probe may
// run on any thread at any time.
bool winsock_started() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

class Socket {
 public:
  // Not inherited: an outside program started meanwhile must not hold the connection open.
  Socket() : socket_(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

bool set_blocking(SOCKET socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

// Non-blocking, so that a port where nothing answers the handshake costs at most the limit.
bool connect_within(SOCKET socket, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!set_blocking(socket, false)) return false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval limit{kConnectMilliseconds / 1000, (kConnectMilliseconds % 1000) * 1000};
  if (select(0, nullptr, &writable, &failed, &limit) <= 0 || FD_ISSET(socket, &failed)) return false;
  int error = 0;
  int size = sizeof error;
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
}

// Blocking again from here on, each read and write bounded by the socket's time-outs.
bool set_transfer_limits(SOCKET socket) {
  const DWORD limit = kTransferMilliseconds;
  return set_blocking(socket, true) &&
         setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit) == 0 &&
         setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit) == 0;
}

bool send_all(SOCKET socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int done = ::send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (done == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
    if (done <= 0) return false;
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

// Up to twelve bytes; the end of the stream, a reset and a time-out all end the reading
// with what has come so far.
std::string read_first_bytes(SOCKET socket) {
  char buffer[kAnswerBytes];
  int got = 0;
  while (got < kAnswerBytes) {
    const int done = ::recv(socket, buffer + got, kAnswerBytes - got, 0);
    if (done == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
    if (done <= 0) break;
    got += done;
  }
  return std::string(buffer, static_cast<std::size_t>(got));
}

}  // namespace

ProbeAnswer probe_address(std::uint16_t port, const std::string& path) {
  if (!winsock_started()) return {};
  Socket socket;
  if (socket.get() == INVALID_SOCKET || !connect_within(socket.get(), port)) return {};
  if (!set_transfer_limits(socket.get())) return {};
  if (!send_all(socket.get(), probe_request(port, path))) return {};
  return parse_probe_answer(read_first_bytes(socket.get()));
}

}  // namespace velmo
