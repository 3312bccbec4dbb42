/*
 * Scans JSON text for single keys and writes compact JSON, two halves that share no state. The
 * scanners find their place through after_key, a plain text search that knows nothing of nesting,
 * so the first textual match wins even inside an inner object. In the writer, keys and values pass
 * through before_value, which decides on the comma from one flag per open bracket and from
 * after_key_.
 */
#include "base/json.h"

#include "base/text.h"

namespace velmo {

namespace {

// Position just after the first `"key":` (plus `suffix`), or npos.
std::size_t after_key(std::string_view line, std::string_view key, std::string_view suffix) {
  // The pattern is matched as one piece, so a space after the colon prevents a match. Key id with
  // a quote as suffix gives "id":" and the 3 reserved characters are the key's two quotes and the
  // colon.
  std::string pattern;
  pattern.reserve(key.size() + 3 + suffix.size());
  pattern += '"';
  pattern += key;
  pattern += "\":";
  pattern += suffix;
  const std::size_t found = line.find(pattern);
  return found == std::string_view::npos ? found : found + pattern.size();
}

void append_u_escape(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  // Shifts 12, 8, 4, 0 give the highest digit first: "<" is 0x3C and becomes 003c. Only the low 16
  // bits are written, enough for json_quote, which sends nothing above U+2029 here.
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 0x0F];
}

std::optional<char32_t> hex_quad(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads the \u escape whose four digits start at `at` (and the low half of a pair right
// after it) into out; the position after what was read, or npos when it is malformed.
std::size_t read_u_escape(std::string_view text, std::size_t at, std::string& out) {
  const std::optional<char32_t> first = hex_quad(text, at);
  if (!first) return std::string_view::npos;
  std::size_t next = at + 4;
  // hex_quad succeeded, so next is at most text.size() and substr cannot throw; at the very end it
  // yields an empty piece.
  if (is_high_surrogate(*first) && text.substr(next, 2) == "\\u") {
    const std::optional<char32_t> second = hex_quad(text, next + 2);
    if (!second) return std::string_view::npos;
    if (is_low_surrogate(*second)) {
      append_utf8(out, 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00));
      return next + 6;
    }
  }
  // A high half followed by some other escape also arrives here. next still points at that second
  // escape, so the caller reads it on its own.
  const bool lone = is_high_surrogate(*first) || is_low_surrogate(*first);
  append_utf8(out, lone ? U'\uFFFD' : *first);
  return next;
}

char simple_escape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return '\0';
  }
}

}  // namespace

std::optional<std::string> read_json_string(std::string_view text, std::size_t& pos) {
  std::string value;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      ++pos;
      return value;
    }
    if (c != '\\') {
      value += c;
      ++pos;
      continue;
    }
    if (pos + 1 >= text.size()) return std::nullopt;
    const char kind = text[pos + 1];
    if (kind == 'u') {
      pos = read_u_escape(text, pos + 2, value);
      if (pos == std::string_view::npos) return std::nullopt;
      continue;
    }
    const char plain = simple_escape(kind);
    if (plain == '\0') return std::nullopt;
    value += plain;
    pos += 2;
  }
  return std::nullopt;
}

std::optional<std::string> json_string_value(std::string_view line, std::string_view key) {
  std::size_t pos = after_key(line, key, "\"");
  if (pos == std::string_view::npos) return std::nullopt;
  return read_json_string(line, pos);
}

std::optional<std::string> json_text_value(std::string_view line, std::string_view key) {
  const std::size_t start = after_key(line, key, "\"");
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = line.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(start, end - start));
}

std::optional<std::uint64_t> json_number_value(std::string_view line, std::string_view key) {
  const std::size_t start = after_key(line, key, "");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = start;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  // A space, sign or quote after the colon leaves the run empty. For 12.5 the run ends at the
  // point and the result is 12.
  if (end == start) return std::nullopt;
  return parse_unsigned(line.substr(start, end - start), UINT64_MAX);
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_utf8_at(text, pos);
    pos += d.length;
    // An invalid sequence is replaced here, before the escapes are chosen, so the branches below
    // see only whole characters.
    const char32_t c = d.valid ? d.value : U'\uFFFD';
    if (c == U'"') {
      out += "\\\"";
    } else if (c == U'\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == U'<' || c == 0x2028 || c == 0x2029) {
      append_u_escape(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

// A value right after its key takes no comma, since key() has already placed the one before the
// member. Otherwise the innermost flag decides: in a list of 1 and 2, the first call finds false
// and sets it, the second finds true and writes the comma. Outside all brackets there is no flag
// and no comma.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
}

JsonWriter& JsonWriter::open(char bracket) {
  // Must come before push_back, because the comma belongs to the enclosing level, not to the one
  // being opened.
  before_value();
  out_ += bracket;
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  out_ += bracket;
  // pop_back on an empty vector is undefined, hence the check for an end without a begin.
  if (!has_items_.empty()) has_items_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_object() { return open('{'); }
JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::begin_list() { return open('['); }
JsonWriter& JsonWriter::end_list() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  out_ += json_quote(name);
  out_ += ':';
  // Set last, so that it reaches the value that follows and not this call's own before_value.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::text(std::string_view value) {
  before_value();
  out_ += json_quote(value);
  return *this;
}

JsonWriter& JsonWriter::text_or_null(const std::optional<std::string>& value) {
  return value ? text(*value) : null();
}

JsonWriter& JsonWriter::number(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::unsigned_number(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace velmo
