/*
 * Listens on a Unix-domain socket and plays the scripted answers from one background thread. The
 * constructor is already listening when it starts that thread, so a client may connect as soon as
 * it returns. The thread and the test share the script, the recorded heads and stopping_, all
 * under mutex_.
 */
#include "support/unix_socket_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velmo::testing {

UnixSocketServer::UnixSocketServer(std::filesystem::path path) : path_(std::move(path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path_.string();
  // The zeroed address must keep a closing zero byte: with Linux's 108-byte sun_path, 107 bytes is
  // the longest path accepted.
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + text);
  std::memcpy(address.sun_path, text.data(), text.size());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) throw std::runtime_error(std::strerror(errno));
  listener_ = listener;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0) {
    // The text is taken before close(), which may change errno.
    const std::string error = std::strerror(errno);
    ::close(listener);
    throw std::runtime_error("cannot listen at " + text + ": " + error);
  }
  thread_ = std::thread([this] { serve(); });
}

std::string UnixSocketServer::container_host() const { return "unix://" + path(); }

void UnixSocketServer::stop() {
  // A second call finds nothing to join, so the destructor may follow an explicit stop().
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_signal_.notify_all();
  // Wakes the accept below on Linux.
  ::shutdown(static_cast<int>(listener_), SHUT_RDWR);
  // The descriptor is closed only after the join; until then the thread may still use its number.
  thread_.join();
  ::close(static_cast<int>(listener_));
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void UnixSocketServer::serve() {
  while (true) {
    const int connection = ::accept4(static_cast<int>(listener_), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // These concern one call or one client. Other errors end the thread, including the one that
      // follows the shutdown in stop().
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    serve_one(connection);
    ::close(connection);
  }
}

void UnixSocketServer::serve_one(std::intptr_t socket) {
  const int connection = static_cast<int>(socket);
  // The answer is taken before reading, because its reset flag decides how much is read.
  std::optional<SocketAnswer> next = next_answer();
  const bool scripted = next.has_value();
  const SocketAnswer answer = next.value_or(SocketAnswer{});
  std::string head;
  char byte = 0;
  // One byte at a time, so nothing past the head is taken; a reset leaves the rest unread.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(connection, &byte, 1, 0);
    if (got <= 0) break;
    head += byte;
    if (answer.reset) break;
  }
  // A head cut short by the client is recorded as far as it came.
  record(head);
  if (!scripted) return;
  for (const std::string& piece : answer.pieces) {
    if (::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
  }
  if (!answer.hold) return;
  // Until the client goes (its end of the stream shows as a readable socket) or stop().
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The condition variable cannot see the client leave, so the socket is checked about every 20
    // ms; the wait releases the mutex meanwhile.
    stopping_signal_.wait_for(lock, std::chrono::milliseconds(20));
    pollfd watched{connection, POLLIN, 0};
    if (::poll(&watched, 1, 0) > 0) return;
  }
}

}  // namespace velmo::testing
