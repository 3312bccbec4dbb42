#include "ready_apps.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmo::bench {

namespace {

constexpr std::string_view kReady = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
constexpr std::string_view kNotHere = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// A request's head is never longer than this; a longer one is answered as it stands.
constexpr std::size_t kHeadLimit = 8192;

int listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A backlog for every asker of a round at once.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 256) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

bool watch(int epoll, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

// The answer once the head has come: by the request line's target.
std::string_view answer_for(const std::string& head) {
  const std::size_t space = head.find(' ');
  const std::size_t end = space == std::string::npos ? std::string::npos : head.find(' ', space + 1);
  if (end == std::string::npos) return kNotHere;
  return head.compare(space + 1, end - space - 1, "/health") == 0 ? kReady : kNotHere;
}

void accept_all(int epoll, int listener, std::unordered_map<int, std::string>& heads) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (watch(epoll, fd)) {
      heads[fd];
    } else {
      ::close(fd);
    }
  }
}

// Reads what has come; once the head is whole, answers and closes.
void serve(int fd, std::unordered_map<int, std::string>& heads) {
  std::string& head = heads[fd];
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      head.append(buffer, static_cast<std::size_t>(got));
      if (head.find("\r\n\r\n") == std::string::npos && head.size() < kHeadLimit) continue;
      const std::string_view answer = answer_for(head);
      // The answer is far smaller than a socket's buffer: one send takes it whole.
      (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else if (got < 0 && errno == EINTR) {
      continue;
    }
    heads.erase(fd);
    ::close(fd);  // also takes it out of the epoll set
    return;
  }
}

}  // namespace

int serve_ready_apps(int count) {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0 || count < 1) return 1;
  std::unordered_set<int> listeners;
  std::string ports;
  for (int i = 0; i < count; ++i) {
    const int fd = listen_on_loopback();
    if (fd < 0 || !watch(epoll, fd)) return 1;
    listeners.insert(fd);
    ports += std::to_string(port_of(fd)) + "\n";
  }
  if (!watch(epoll, STDIN_FILENO)) return 1;
  std::fputs(ports.c_str(), stdout);
  std::fflush(stdout);

  std::unordered_map<int, std::string> heads;
  std::vector<epoll_event> events(256);
  for (;;) {
    const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return 1;
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == STDIN_FILENO) {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) return 0;
      } else if (listeners.count(fd) != 0) {
        accept_all(epoll, fd, heads);
      } else {
        serve(fd, heads);
      }
    }
  }
}

}  // namespace velmo::bench
