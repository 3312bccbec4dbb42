/*
 * Gathers a stream's bytes until a line feed or the size limit, then decodes them and hands them
 * on as one line.
 */
#include "platform/output_lines.h"

#include "base/text.h"

namespace velmo {

namespace {

constexpr std::size_t kLongestLine = 64 * 1024;

}  // namespace

void OutputLineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    pending_ += bytes.substr(0, end);
    if (end == std::string_view::npos) {
      if (pending_.size() >= kLongestLine) hand_over();
      return;
    }
    // Looked for in pending_, not in bytes: the carriage return may have come in an earlier piece
    // than its line feed.
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    hand_over();
    bytes.remove_prefix(end + 1);
  }
}

void OutputLineSplitter::finish() {
  if (!pending_.empty()) hand_over();
}

void OutputLineSplitter::hand_over() {
  const std::string line = decode_utf8_lossy(pending_);
  pending_.clear();
  if (receiver_) receiver_(stream_, line);
}

}  // namespace velmo
