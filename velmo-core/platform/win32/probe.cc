#include "platform/probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace velmo {
namespace {

constexpr long kConnectMilliseconds = 2000;
constexpr long kTransferMilliseconds = 3000;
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

// How long a wait of the probe goes on between two looks at the stop request.
constexpr long kStopLookEvery = 100;

enum class Readiness { Read, Write };

// Waits until the socket is ready, the time is up or a stop is requested; true only when it
// is ready. The socket stays non-blocking throughout, so every wait is here. A refused
// connection shows in the failed set.
bool wait_until_ready(SOCKET socket, Readiness readiness, long limit, const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  while (!stop.stop_requested()) {
    const long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    const long step = std::min(left, kStopLookEvery);
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval wait{step / 1000, (step % 1000) * 1000};
    const int selected = readiness == Readiness::Read ? select(0, &ready, nullptr, &failed, &wait)
                                                      : select(0, nullptr, &ready, &failed, &wait);
    if (selected == SOCKET_ERROR) return false;
    if (selected > 0) return !FD_ISSET(socket, &failed);
  }
  return false;
}

// A port where nothing answers the handshake costs at most the limit.
bool connect_within(SOCKET socket, std::uint16_t port, const std::stop_token& stop) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!set_blocking(socket, false)) return false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  if (!wait_until_ready(socket, Readiness::Write, kConnectMilliseconds, stop)) return false;
  int error = 0;
  int size = sizeof error;
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
}

// Each write that waits may wait the transfer limit.
bool send_all(SOCKET socket, const std::string& bytes, const std::stop_token& stop) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int done = ::send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (done == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
    if (done == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!wait_until_ready(socket, Readiness::Write, kTransferMilliseconds, stop)) return false;
      continue;
    }
    if (done <= 0) return false;
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

// Up to twelve bytes; the end of the stream, a reset, a time-out of a read that waits and a
// stop request all end the reading with what has come so far.
std::string read_first_bytes(SOCKET socket, const std::stop_token& stop) {
  char buffer[kAnswerBytes];
  int got = 0;
  while (got < kAnswerBytes) {
    const int done = ::recv(socket, buffer + got, kAnswerBytes - got, 0);
    if (done == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
    if (done == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!wait_until_ready(socket, Readiness::Read, kTransferMilliseconds, stop)) break;
      continue;
    }
    if (done <= 0) break;
    got += done;
  }
  return std::string(buffer, static_cast<std::size_t>(got));
}

}  // namespace

ProbeAnswer probe_address(std::uint16_t port, const std::string& path, std::stop_token stop) {
  if (!winsock_started()) return {};
  Socket socket;
  if (socket.get() == INVALID_SOCKET || !connect_within(socket.get(), port, stop)) return {};
  if (!send_all(socket.get(), probe_request(port, path), stop)) return {};
  return parse_probe_answer(read_first_bytes(socket.get(), stop));
}

}  // namespace velmo
