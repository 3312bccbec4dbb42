// A way in for the page's messages besides the page: when VELMO_APP_PAGE_MESSAGES names a
// FIFO, each line written to it arrives as a PageMessage, as if the page had sent it. The
// desktop smoke test speaks to the program through it where no driver is at hand. Made on the
// main thread; its reader thread only posts.
#pragma once

#include "logic/host_event.h"

namespace velmo::desktop {

// Starts the reader when the variable is set; it ends with the loop (a post that fails).
void read_page_messages_from_fifo(const EventSender& post);

}  // namespace velmo::desktop
