#include "platform/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace velmo {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectLimit = 2000ms;
constexpr time_t kTransferSeconds = 3;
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

// Non-blocking, so that a port where nothing answers the handshake costs at most the limit.
bool connect_within(int fd, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd ready{fd, POLLOUT, 0};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled > 0) break;
    if (polled == 0 || errno != EINTR) return false;
  }
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Blocking again from here on, each read and write bounded by the socket's time-outs.
bool set_transfer_limits(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  const timeval limit{kTransferSeconds, 0};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a peer that has gone must not end this process with SIGPIPE.
    const ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

// Up to twelve bytes; the end of the stream, a reset and a time-out all end the reading
// with what has come so far.
std::string read_first_bytes(int fd) {
  char buffer[kAnswerBytes];
  std::size_t got = 0;
  while (got < kAnswerBytes) {
    const ssize_t done = ::recv(fd, buffer + got, kAnswerBytes - got, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    got += static_cast<std::size_t>(done);
  }
  return std::string(buffer, got);
}

}  // namespace

ProbeAnswer probe_address(std::uint16_t port, const std::string& path) {
  Socket socket;
  if (socket.get() < 0 || !connect_within(socket.get(), port, kConnectLimit)) return {};
  if (!set_transfer_limits(socket.get())) return {};
  if (!send_all(socket.get(), probe_request(port, path))) return {};
  return parse_probe_answer(read_first_bytes(socket.get()));
}

}  // namespace velmo
