// The rules for single values of a recipe: ids, helper names, image addresses, one-line
// texts, paths, web addresses and values that must be one plain line. Each check gives success or its message for the user,
// with the key it was given in the message. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace velmo {

// 2 to 32 characters, each a to z, 0 to 9 or "-", the first a to z.
bool is_app_id(std::string_view text);

// 1 to 20 characters, each a to z, 0 to 9 or "-", the first a to z.
bool is_helper_name(std::string_view text);

// key is "image" or "fallback-image". Refuses white space, control characters and a
// leading "-", then an address that names no fixed version (no "@sha256:" and no tag other
// than "latest" after a colon in its last "/" part).
Outcome check_image(std::string_view text, std::string_view key);

// At most limit Unicode scalar values, no control character and no mark of writing direction
// (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C):
// "x-velmo: "{key}" is longer than {limit} characters.", "... is one line of plain text." or
// "... is plain text, without marks that change the direction of writing."
Outcome one_line_text(std::string_view text, std::string_view key, std::size_t limit);

// A path on the app's address: at most 200 bytes, starts with "/", no white space or
// control character.
Outcome address_path(std::string_view text, std::string_view key);

// A web address for "lesson": at most 200 bytes, starts with "https://", no white space or
// control character.
Outcome lesson_address(std::string_view text);

// A byte below 0x20 (a NUL, a tab, a line feed ...) or 0x7F. A NUL would cut the text short
// in an argument list and a line feed would add lines to a settings file, so what runs would
// not be what was checked.
bool has_control_byte(std::string_view text);

// "{subject} is one line of plain text, without tabs, line breaks or other control
// characters." when the text has a control byte.
Outcome plain_line(std::string_view text, std::string_view subject);

// An unsigned decimal number (optional "+", ASCII digits) from min to max, else nothing.
std::optional<std::uint64_t> number_in_range(std::string_view text, std::uint64_t min, std::uint64_t max);

}  // namespace velmo
