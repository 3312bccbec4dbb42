/*
 * Boils a message down to one status line and stores it in the shared DesktopState. short_text
 * trims line by line and lets first_characters cut the first one with content; the setters decide
 * whether that line is also kept in held_message.
 */
#include "logic/notice.h"

#include "base/text.h"

namespace velmo::desktop {

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t characters = 0; pos < text.size() && characters < count; ++characters) {
    pos += decode_utf8_at(text, pos).length;
  }
  return text.substr(0, pos);
}

std::string short_text(std::string_view text) {
  for (const std::string& line : split_lines(text)) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty()) continue;
    const std::string_view kept = first_characters(trimmed, kNoticeCharacters);
    // Equal sizes mean nothing was cut, so a line of exactly 90 characters gets no dots.
    if (kept.size() == trimmed.size()) return std::string(trimmed);
    return std::string(kept) + " ...";
  }
  return "";
}

void set_notice(DesktopState& state, std::string text) { state.notice = std::move(text); }

void hold_notice(DesktopState& state, std::string text) {
  // Copy first, move second: the other way round, notice would receive a moved-from string.
  state.notice = text;
  state.held_message = std::move(text);
}

void drop_held(DesktopState& state) { state.held_message.reset(); }

}  // namespace velmo::desktop
