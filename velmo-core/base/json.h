// JSON without a parser: scanning single records of a stream for a few fixed keys, and
// writing compact documents. Pure functions and a plain value type, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// The text after the first `"key":"` in line, up to the next double quote. No escapes are
// interpreted. None when the pattern does not occur or no closing quote follows.
std::optional<std::string> json_text_value(std::string_view line, std::string_view key);

// The JSON string after the first `"key":"` in line, read with all of its escapes (\" \\ \/
// \b \f \n \r \t and \uXXXX, a surrogate pair as one character, a lone surrogate as
// U+FFFD), up to the first double quote that no backslash escapes. None when the pattern
// does not occur, an escape is malformed or no closing quote follows.
std::optional<std::string> json_string_value(std::string_view line, std::string_view key);

// The JSON string whose text starts at pos (just after its opening quote), read with the
// escapes as above; pos then stands just after the closing quote. None when an escape is
// malformed or no closing quote follows.
std::optional<std::string> read_json_string(std::string_view text, std::size_t& pos);

// The run of ASCII digits directly after the first `"key":` in line, as a 64-bit unsigned
// number. None when the pattern does not occur, no digit follows, or it does not fit.
std::optional<std::uint64_t> json_number_value(std::string_view line, std::string_view key);

// text as a JSON string with its quotes: `"` and `\` escaped with a backslash, "<" as
// \u003c (so the document is safe inside a page script), every character below U+0020 and
// U+2028, U+2029 as \u and four lower-case hexadecimal digits, everything else as itself.
// Invalid UTF-8 is written as U+FFFD, so the document is always valid UTF-8.
std::string json_quote(std::string_view text);

// Builds one compact document (no spaces, no line breaks); commas are placed by the writer.
// Members are written in the order they are added. The caller keeps the nesting balanced:
// every key is followed by exactly one value, every begin by its end.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_list();
  JsonWriter& end_list();
  JsonWriter& key(std::string_view name);

  JsonWriter& text(std::string_view value);
  JsonWriter& text_or_null(const std::optional<std::string>& value);
  JsonWriter& number(std::int64_t value);
  JsonWriter& unsigned_number(std::uint64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // An already written JSON value (a nested document), inserted as it is.
  JsonWriter& raw(std::string_view json);

  const std::string& str() const { return out_; }

 private:
  void before_value();
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);

  std::string out_;
  std::vector<bool> has_items_;  // one per open object or list
  bool after_key_ = false;
};

}  // namespace velmo
