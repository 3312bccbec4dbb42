/*
 * Reads JSON by recursive descent over one text and one position, pos_, which the methods share.
 * document() starts read_value, which chooses by the first character and, for lists and objects,
 * comes back to itself one level deeper. A failure is an empty optional passed straight up, with
 * no second attempt from an earlier position. The values own copies of their text, so the result
 * may outlive the input.
 */
#include "base/json_document.h"

#include "base/json.h"

namespace velmo {

namespace {

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    std::optional<JsonValue> value = read_value(0);
    skip_space();
    // Refuses leftovers such as the second list in "[1] [2]". After a failed string pos_ may be
    // npos, which the bounds check in skip_space tolerates.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool take(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Skips no white space, as read_value has done so already. In "truex" the word matches and the x
  // is refused by whichever step comes next.
  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<std::string> read_string() {
    if (!take('"')) return std::nullopt;
    return read_json_string(text_, pos_);
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::size_t digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ - start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  std::optional<JsonValue> read_number() {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    // A leading 0 ends the whole-number part. In [01] the 1 is left over, and read_list then fails
    // to find its comma or bracket.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    JsonValue value;
    value.kind = JsonValue::Kind::Number;
    // Kept as written, so "-0.5e+3" loses no range or precision here.
    value.text = std::string(text_.substr(start, pos_ - start));
    return value;
  }

  std::optional<JsonValue> read_list(int depth) {
    JsonValue value;
    value.kind = JsonValue::Kind::List;
    // The empty list has to be caught before the loop, which demands a value each time round; that
    // is also why "[1,]" is refused.
    if (take(']')) return value;
    do {
      std::optional<JsonValue> item = read_value(depth + 1);
      if (!item) return std::nullopt;
      value.items.push_back(std::move(*item));
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return value;
  }

  std::optional<JsonValue> read_object(int depth) {
    JsonValue value;
    value.kind = JsonValue::Kind::Object;
    if (take('}')) return value;
    do {
      std::optional<std::string> name = read_string();
      if (!name || !take(':')) return std::nullopt;
      std::optional<JsonValue> member = read_value(depth + 1);
      if (!member) return std::nullopt;
      // Repeated names are all kept, in order; member() returns the first.
      value.members.push_back(JsonMember{std::move(*name), std::move(*member)});
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return value;
  }

  std::optional<JsonValue> read_value(int depth) {
    // The outermost value has depth 0, so 64 nested empty lists end at depth 63 and pass. A 65th,
    // or a number inside the 64th, has depth 64 and is refused.
    if (depth >= kMaxJsonDepth) return std::nullopt;
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    JsonValue value;
    switch (c) {
      case '{':
        ++pos_;
        return read_object(depth);
      case '[':
        ++pos_;
        return read_list(depth);
      // Unlike the brackets, the quote is not consumed here, because read_string takes it itself.
      case '"': {
        std::optional<std::string> text = read_string();
        if (!text) return std::nullopt;
        value.kind = JsonValue::Kind::String;
        value.text = std::move(*text);
        return value;
      }
      case 't':
      case 'f':
        value.kind = JsonValue::Kind::Boolean;
        value.boolean = c == 't';
        if (!take_word(value.boolean ? "true" : "false")) return std::nullopt;
        return value;
      case 'n':
        if (!take_word("null")) return std::nullopt;
        // The kind stays at its default, Null.
        return value;
      default:
        // Also receives characters that start no value, such as "]", and refuses them for want of
        // a digit.
        return read_number();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// The pointer leads into this value's own members, so it holds only while they live unchanged.
const JsonValue* JsonValue::member(std::string_view name) const {
  for (const JsonMember& found : members) {
    if (found.name == name) return &found.value;
  }
  return nullptr;
}

std::optional<JsonValue> read_json_document(std::string_view text) { return DocumentReader(text).document(); }

}  // namespace velmo
