#include "logic/line_forwarder.h"

#include "base/text.h"

namespace velmo::desktop {

void LineForwarder::write(std::string_view bytes) {
  pending_ += bytes;
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line(trim(decode_utf8_lossy(std::string_view(pending_).substr(start, end - start))));
    // A loop that has ended drops the line; the job goes on to its end.
    if (!line.empty()) (void)post_(event::ProgressLine{app_id_, line});
  }
  pending_.erase(0, start);
}

}  // namespace velmo::desktop
