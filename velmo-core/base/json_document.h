// Reading one whole JSON document into values, for answers that are a single document (the
// container runtime's listing) rather than a stream of records to scan. The syntax is JSON's
// own (RFC 8259), with the string escapes of json.h; numbers keep their text. Pure
// functions and plain values, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// An object's member. Declared ahead, since a std::pair of a value of the type being declared
// is not allowed inside it (a vector of an incomplete struct is).
struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, List, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                 // String: decoded; Number: as written
  std::vector<JsonValue> items;     // List
  std::vector<JsonMember> members;  // Object, in document order

  // The first member of that name of an object, or nullptr (also for any other kind).
  const JsonValue* member(std::string_view name) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Nesting deeper than this is refused, so a hostile answer cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 64;

// The document's one value, with white space around it allowed; none when the text is not
// exactly one JSON value or nests deeper than kMaxJsonDepth.
std::optional<JsonValue> read_json_document(std::string_view text);

}  // namespace velmo
