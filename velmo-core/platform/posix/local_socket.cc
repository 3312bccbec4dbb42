#include "platform/local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/files.h"

namespace velmo {

namespace {

using namespace std::chrono_literals;

// How long a read waits between two looks at the stop request.
constexpr auto kStopLookEvery = 100ms;

// A zero limit clears the option: no limit.
bool set_time_limit(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  if (limit.count() <= 0) return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// A time-out shows as EAGAIN/EWOULDBLOCK on a blocking socket with a time limit.
std::string error_text(int code, const char* timed_out) {
  if (code == EAGAIN || code == EWOULDBLOCK) return timed_out;
  return system_error_text(code);
}

}  // namespace

Result<LocalSocket> LocalSocket::connect(const std::string& path, Limits limits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty()) return fail("no socket path was given");
  if (path.size() >= sizeof address.sun_path) return fail("the socket path " + path + " is too long");
  if (path.find('\0') != std::string::npos) return fail("the socket path holds a zero byte");
  std::memcpy(address.sun_path, path.data(), path.size());

  // Close-on-exec, so outside programs started later do not hold the connection open.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(system_error_text(errno));
  LocalSocket socket(fd);
  // On Linux the send limit also bounds a connect that waits for a busy listener.
  if (!set_time_limit(fd, SO_SNDTIMEO, limits.connect)) return fail(system_error_text(errno));
  int result = 0;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return fail(error_text(errno, "the connection timed out"));
  if (!set_time_limit(fd, SO_SNDTIMEO, limits.write)) return fail(system_error_text(errno));
  socket.read_limit_ = limits.read;
  return socket;
}

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : handle_(other.handle_), read_limit_(other.read_limit_) {
  other.handle_ = -1;
}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    read_limit_ = other.read_limit_;
    other.handle_ = -1;
  }
  return *this;
}

LocalSocket::~LocalSocket() { close(); }

void LocalSocket::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Outcome LocalSocket::write_all(std::string_view bytes) {
  if (handle_ < 0) return fail("the connection is closed");
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away must give EPIPE, not SIGPIPE.
    const ssize_t sent = ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno, "the write timed out"));
    }
    if (sent == 0) return fail("the connection took no more bytes");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Outcome::success();
}

Result<std::size_t> LocalSocket::read_some(char* buffer, std::size_t size, const std::stop_token& stop) {
  if (handle_ < 0) return fail("the connection is closed");
  const int fd = static_cast<int>(handle_);
  const auto deadline = read_limit_.count() > 0
                            ? std::optional(std::chrono::steady_clock::now() + read_limit_)
                            : std::nullopt;
  // Waiting in poll, in short steps, instead of in recv: a read may wait for a long time
  // (a download has no time limit) and must still see a stop request.
  while (true) {
    if (stop.stop_requested()) return fail("the read was stopped");
    auto step = std::chrono::milliseconds(kStopLookEvery);
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return fail("the read timed out");
      step = std::min(step, left + 1ms);
    }
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(step.count()));
    if (ready < 0 && errno != EINTR) return fail(system_error_text(errno));
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return fail(system_error_text(errno));
  }
}

}  // namespace velmo
