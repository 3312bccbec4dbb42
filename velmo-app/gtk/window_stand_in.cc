#include "gtk/window_stand_in.h"

#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/environment.h"

namespace velmo::desktop {

namespace {

void say(const std::string& line) {
  std::fprintf(stderr, "velmo-app: %s\n", line.c_str());
  std::fflush(stderr);
}

// Each opening of the FIFO waits for a writer; its lines are messages until that writer
// closes it. Ends with the loop (a post that fails).
void read_messages(const std::string& fifo, const EventSender& post) {
  for (;;) {
    std::ifstream stream(fifo);
    if (!stream) return;
    std::string line;
    while (std::getline(stream, line)) {
      if (!line.empty() && !post(event::PageMessage{line})) return;
    }
  }
}

}  // namespace

WindowStandIn::WindowStandIn(EventSender post) : post_(std::move(post)) {
  if (std::optional<std::string> fifo = non_empty_environment_variable("VELMO_APP_PAGE_MESSAGES")) {
    // Blocked in an open or a read until the program ends: never joined.
    std::thread(read_messages, *fifo, post_).detach();
  }
}

WindowStandIn::~WindowStandIn() = default;

void WindowStandIn::open(std::uint64_t window_id, bool make) {
  say("window " + std::to_string(window_id) + (make ? " made" : " brought back"));
}

void WindowStandIn::close(std::uint64_t window_id) { say("window " + std::to_string(window_id) + " closed"); }

void WindowStandIn::run_script(const std::string& script) { say("page " + script.substr(0, script.find('('))); }

}  // namespace velmo::desktop
