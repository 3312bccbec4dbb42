// Text helpers shared by the whole system. All texts are UTF-8 in std::string.
// White space is the Unicode White_Space set; numbers are unsigned decimal with an
// optional leading "+". Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Trims Unicode white space (decoded from UTF-8; invalid bytes are never white space).
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// True when s holds white space anywhere.
bool contains_white_space(std::string_view s);

// One decoded scalar value and the number of bytes it took; invalid sequences decode as
// U+FFFD taking the bytes of the maximal invalid subpart (at least one byte).
struct Decoded {
  char32_t value;
  std::size_t length;
  bool valid;
};
Decoded decode_utf8_at(std::string_view s, std::size_t pos);

// Every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);

// Number of Unicode scalar values (invalid bytes count as one each).
std::size_t count_scalars(std::string_view s);

// True when s has a character from U+0000 to U+001F or U+007F to U+009F.
bool has_control_character(std::string_view s);

// Unsigned decimal: optional "+", then one or more ASCII digits and nothing else.
// A value above max is refused like a non-number.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max);

// Lower-cases letters (ASCII and the common Latin, Greek and Cyrillic ranges).
std::string to_lower(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Splits at every separator; keeps empty pieces.
std::vector<std::string> split(std::string_view s, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Splits at line feeds; one carriage return at the end of each piece is dropped.
// A final empty piece after the last line feed is not a line.
std::vector<std::string> split_lines(std::string_view s);

// Replaces every CR LF pair by a single LF.
std::string crlf_to_lf(std::string_view s);

std::string to_hex(const unsigned char* bytes, std::size_t count);

// The text between double quotes, as messages name keys, values and files.
std::string in_quotes(std::string_view text);

}  // namespace velmo
