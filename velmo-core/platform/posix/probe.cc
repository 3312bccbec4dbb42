#include "platform/probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectLimit = 2000ms;
constexpr auto kTransferLimit = 3000ms;
constexpr std::size_t kAnswerBytes = 12;

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// How long a wait of the probe goes on between two looks at the stop request.
constexpr auto kStopLookEvery = 100ms;

// Waits until the socket is ready for events, the time is up or a stop is requested; true
// only when it is ready. The socket stays non-blocking throughout, so every wait is here.
bool wait_until_ready(int fd, short events, std::chrono::milliseconds limit, const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd watched{fd, events, 0};
  while (!stop.stop_requested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    const int polled = ::poll(&watched, 1, static_cast<int>(std::min(left, std::chrono::milliseconds(kStopLookEvery)).count()));
    if (polled > 0) return true;
    if (polled < 0 && errno != EINTR) return false;
  }
  return false;
}

// A port where nothing answers the handshake costs at most the limit.
bool connect_within(int fd, std::uint16_t port, const std::stop_token& stop) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (!wait_until_ready(fd, POLLOUT, kConnectLimit, stop)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Each write that waits may wait the transfer limit.
bool send_all(int fd, const std::string& bytes, const std::stop_token& stop) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a peer that has gone must not end this process with SIGPIPE.
    const ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_until_ready(fd, POLLOUT, kTransferLimit, stop)) return false;
      continue;
    }
    if (done <= 0) return false;
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

// Up to twelve bytes; the end of the stream, a reset, a time-out of a read that waits and a
// stop request all end the reading with what has come so far.
std::string read_first_bytes(int fd, const std::stop_token& stop) {
  char buffer[kAnswerBytes];
  std::size_t got = 0;
  while (got < kAnswerBytes) {
    const ssize_t done = ::recv(fd, buffer + got, kAnswerBytes - got, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_until_ready(fd, POLLIN, kTransferLimit, stop)) break;
      continue;
    }
    if (done <= 0) break;
    got += static_cast<std::size_t>(done);
  }
  return std::string(buffer, got);
}

}  // namespace

ProbeAnswer probe_address(std::uint16_t port, const std::string& path, std::stop_token stop) {
  Socket socket;
  if (socket.get() < 0 || !connect_within(socket.get(), port, stop)) return {};
  if (!send_all(socket.get(), probe_request(port, path), stop)) return {};
  return parse_probe_answer(read_first_bytes(socket.get(), stop));
}

}  // namespace velmo
