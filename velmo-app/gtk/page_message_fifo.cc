#include "gtk/page_message_fifo.h"

#include <fstream>
#include <thread>

#include "platform/environment.h"

namespace velmo::desktop {

namespace {

// Each opening of the FIFO waits for a writer; its lines are messages until that writer
// closes it.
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

void read_page_messages_from_fifo(const EventSender& post) {
  if (std::optional<std::string> fifo = non_empty_environment_variable("VELMO_APP_PAGE_MESSAGES")) {
    // Blocked in an open or a read until the program ends: never joined.
    std::thread(read_messages, *fifo, post).detach();
  }
}

}  // namespace velmo::desktop
