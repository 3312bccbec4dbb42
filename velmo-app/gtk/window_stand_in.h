// What stands for the window and its page while the program has none of its own: it writes
// each thing the window is asked to do as a line on standard error ("velmo-app: window 1
// made", "velmo-app: window 1 brought back", "velmo-app: window 1 closed", "velmo-app: page
// render"), so that what the tray and a second start ask for can be seen. When
// VELMO_APP_PAGE_MESSAGES names a FIFO, each line written to it arrives as a PageMessage, as the
// page's own messages will. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "logic/host_event.h"

namespace velmo::desktop {

class WindowStandIn {
 public:
  explicit WindowStandIn(EventSender post);
  ~WindowStandIn();
  WindowStandIn(const WindowStandIn&) = delete;
  WindowStandIn& operator=(const WindowStandIn&) = delete;

  void open(std::uint64_t window_id, bool make);
  void close(std::uint64_t window_id);
  void run_script(const std::string& script);

 private:
  EventSender post_;
};

}  // namespace velmo::desktop
