// A way in for the page's messages besides the page, in the test build only: when
// VELMO_APP_PAGE_MESSAGES names a FIFO, each line written to it arrives as a PageMessage, as
// if the page had sent it. The desktop smoke test speaks to the program through it where no
// driver is at hand. Anything but a FIFO is refused: a regular file would be read again at
// each of its ends, for ever. Made on the main thread; its reader thread only posts.
#pragma once

#include <string>

#include "logic/host_event.h"

namespace velmo::desktop {

// Starts the reader when the variable is set; it ends with the loop (a post that fails).
void read_page_messages_from_fifo(const EventSender& post);

// The reader itself: each opening of the FIFO waits for a writer, whose lines are messages
// until it closes it. Returns when a post fails, or at once, saying so on standard error,
// when the path is no FIFO or cannot be opened.
void read_page_messages(const std::string& fifo, const EventSender& post);

}  // namespace velmo::desktop
