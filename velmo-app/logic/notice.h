// The notice: the one status line of the tray menu and the page's "note". Every failure the
// desktop program meets ends here, shortened; the full texts go only into the page's
// documents. Called on the loop's thread.
#pragma once

#include <string>
#include <string_view>

#include "logic/desktop_state.h"

namespace velmo::desktop {

inline constexpr std::size_t kNoticeCharacters = 90;

// The text up to its first count characters (whole UTF-8 sequences).
std::string_view first_characters(std::string_view text, std::size_t count);

// The first line that is not empty once trimmed (lines end at "\n", a "\r" before it is
// dropped), trimmed; past 90 characters its first 90 and " ...". "" when there is none.
std::string short_text(std::string_view text);

// Lasts until the next state read puts the runtime's own line there.
void set_notice(DesktopState& state, std::string text);
// Also kept as the held message, which state reads show again until the user's next message.
void hold_notice(DesktopState& state, std::string text);
void drop_held(DesktopState& state);

}  // namespace velmo::desktop
