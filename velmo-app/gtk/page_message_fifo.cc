#include "gtk/page_message_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/environment.h"

namespace velmo::desktop {

namespace {

void say(const std::string& line) {
  std::fprintf(stderr, "velmo-app: %s\n", line.c_str());
  std::fflush(stderr);
}

// A line that is a message is posted as the page's command; false once a post failed.
bool post_line(const std::string& line, const EventSender& post) {
  if (line.empty()) return true;
  const std::optional<Command> command = parse_command(line);
  return !command || post(event::PageMessage{*command});
}

// Reads one writer's lines; false once a post failed.
bool post_lines(int fd, const EventSender& post) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!post_line(line, post)) return false;
    }
  }
  return pending.empty() || post_line(pending, post);
}

}  // namespace

void read_page_messages(const std::string& fifo, const EventSender& post) {
  for (;;) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      say("the page's messages cannot be read from " + fifo + ": " + std::strerror(errno));
      return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
      ::close(fd);
      say("the page's messages are read from a FIFO only; " + fifo + " is none");
      return;
    }
    const bool going_on = post_lines(fd, post);
    ::close(fd);
    if (!going_on) return;
  }
}

void read_page_messages_from_fifo(const EventSender& post) {
  if (std::optional<std::string> fifo = non_empty_environment_variable("VELMO_APP_PAGE_MESSAGES")) {
    // Blocked in an open or a read until the program ends: never joined.
    std::thread(read_page_messages, *fifo, post).detach();
  }
}

}  // namespace velmo::desktop
