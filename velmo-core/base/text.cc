/*
 * Decodes, checks, trims, splits and converts UTF-8 text. decode_utf8_at() is the base: functions
 * that need whole characters step through the text by the length it returns, which is at least 1
 * even for invalid bytes, so their loops end. Splitting and line-end handling search for single
 * bytes instead, which works for ASCII because such a byte never occurs inside a multi-byte
 * sequence. The trim functions return views into the caller's text, which must outlive them.
 */
#include "base/text.h"

namespace velmo {

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

// pos must be below s.size(), as the first byte is read unchecked. The lead byte sets how many
// bytes follow and gives the top bits; each following byte adds six more. C3 A9 gives 3, then 3 *
// 64 + 0x29 = 0xE9.
Decoded decode_utf8_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t value;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte (rejects overlongs, surrogates)
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; value = b0 & 0x0F;
    // After E0 a second byte below A0 would encode a value under 0x800, which fits in two bytes;
    // after ED one above 9F would give a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; value = b0 & 0x07;
    // The same for four bytes: F0 needs 90 or more to reach 0x10000, and F4 allows at most 8F to
    // stay within 0x10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // The length returned on failure covers the bytes accepted so far and leaves out the offending
    // one, which is then decoded afresh. A cut-off E2 82 gives length 2, while ED A0 80 gives 1
    // for the ED.
    if (pos + i >= s.size()) return {0xFFFD, i, false};
    const unsigned char b = byte(pos + i);
    const unsigned char low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
    if (b < low || b > high) return {0xFFFD, i, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need + 1, true};
}

// c is not checked and must be a scalar value: U+D800 would come out as ED A0 80, which
// decode_utf8_at() refuses.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The result can be longer than the input, because U+FFFD takes three bytes and may replace a
// single one.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_utf8_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    pos += d.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_utf8_at(bytes, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

// An invalid sequence counts once for each decoding step, so a cut-off E2 82 adds one, not two.
std::size_t count_scalars(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) pos += decode_utf8_at(s, pos).length;
  return count;
}

// Bytes 80 to 9F also occur inside ordinary characters, so the test needs decoded values: U+00C0
// is C3 80 and is no control character. Invalid bytes are passed over.
bool has_control_character(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_utf8_at(s, pos);
    if (d.valid && (d.value <= 0x1F || (d.value >= 0x7F && d.value <= 0x9F))) return true;
    pos += d.length;
  }
  return false;
}

bool contains_white_space(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_utf8_at(s, pos);
    if (d.valid && is_white_space(d.value)) return true;
    pos += d.length;
  }
  return false;
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const Decoded d = decode_utf8_at(s, pos);
    if (!d.valid || !is_white_space(d.value)) break;
    pos += d.length;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  // An ASCII byte is always a character of its own (no sequence, valid or not, takes one),
  // so ASCII at the end is decided from the end; only a multi-byte end needs the walk.
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80) {
    if (!is_white_space(static_cast<char32_t>(s.back()))) return s;
    s.remove_suffix(1);
  }
  // Walk forward so multi-byte white space at the end is recognised exactly.
  std::size_t end = 0;
  // end marks the position after the last character that must stay. Invalid bytes move it too, and
  // text made up of white space leaves it at 0, giving an empty view.
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_utf8_at(s, pos);
    pos += d.length;
    if (!d.valid || !is_white_space(d.value)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  // One sign at most is removed: "+" becomes empty and is refused, and in "++1" the second sign
  // fails the digit test.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// Capitals in these ranges lie a fixed distance from their small letters, for example U+00C9 to
// U+00E9. U+00D7 is the multiplication sign, U+03A2 is unassigned and U+0130 does not follow the
// pair rule. Other characters come back unchanged.
char32_t lower_scalar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x137 && c != 0x130 && c % 2 == 0) return c + 1;  // Latin Extended-A pairs
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

// The mapping keeps each character's byte count, so the result is as long as the input. Invalid
// bytes are copied as they are.
std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_utf8_at(s, pos);
    if (d.valid) {
      append_utf8(out, lower_scalar(d.value));
    } else {
      out.append(s.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// There is one piece more than there are separators: empty text gives one empty piece, and "a,"
// gives "a" and "".
std::vector<std::string> split(std::string_view s, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines = split(s, '\n');
  // Drops one empty piece only: "a\n\n" still gives "a" and an empty line, and empty text gives no
  // lines.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

// Drops a carriage return only when a line feed follows directly, in a single pass: a lone one
// stays, and CR CR LF becomes CR LF.
std::string crlf_to_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

// The high half of each byte comes first and leading zeros stay, so 0x0A gives "0a".
std::string to_hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string in_quotes(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

}  // namespace velmo
