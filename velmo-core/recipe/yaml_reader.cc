/*
 * Turns the text of a recipe or shelf into a tree of texts, mappings and lists in two passes. The
 * first cuts the text into lines, drops blank lines and notes, and refuses tabs used as indent and
 * document markers. The second descends by indentation over the lines that are left, with one
 * cursor shared by all nested calls, so each call goes on where the last one stopped. A block ends
 * before the first line that does not belong to it and leaves that line to its caller. The first
 * failure ends the reading.
 */
#include "recipe/yaml_reader.h"

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace velmo {

namespace {

// A line that carries content. The views point into the text given to read_document.
struct SourceLine {
  std::string_view content;  // after the leading spaces, trailing white space removed
  std::size_t number = 0;    // physical line number, from 1
  std::size_t indent = 0;    // leading U+0020 characters
};

Failure line_failure(std::size_t number, std::string_view message) {
  return fail("Line " + std::to_string(number) + ": " + std::string(message));
}

// Every line is classified before any structure is read, so that the first line-level
// fault in file order is the one reported.
Result<std::vector<SourceLine>> classify_lines(std::string_view text) {
  std::vector<SourceLine> lines;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Steps over the line feed. For a last line without one, end is text.size(), so start passes
    // the size and the loop ends; a final line feed adds no empty line.
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    const std::string_view content = trim_end(line.substr(indent));
    if (content.empty() || content.front() == '#') continue;
    if (content.front() == '\t') return line_failure(number, "indent with spaces, not with tabs.");
    if (content == "---" || content == "..." || content.front() == '%') {
      return line_failure(number, "a recipe is one document, without markers.");
    }
    lines.push_back(SourceLine{content, number, indent});
  }
  return lines;
}

bool is_list_entry(std::string_view content) { return content == "-" || starts_with(content, "- "); }

bool is_quote(char c) { return c == '"' || c == '\''; }

struct Setting {
  std::string_view key;
  std::string_view value;
};

// Splits at the first ": ", so "a: b: c" gives the key "a" and the value "b: c". Gives nothing for
// a leading quote or for "a:b", where no space follows the colon. The key's characters are checked
// by parse_mapping, not here.
std::optional<Setting> split_setting(std::string_view s) {
  if (s.empty() || is_quote(s.front())) return std::nullopt;
  // A last colon ends the key only if nothing before it splits the line: "a: b:" has an earlier ":
  // " and falls through to give the value "b:".
  if (s.back() == ':') {
    const std::string_view key = s.substr(0, s.size() - 1);
    if (key.find(": ") == std::string_view::npos && key.find(" #") == std::string_view::npos) {
      return Setting{key, {}};
    }
  }
  const std::size_t colon = s.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  return Setting{s.substr(0, colon), trim_start(s.substr(colon + 2))};
}

// A "#" starts a note at the front or after a space, so "plain#kept" stays whole. A quoted value
// is returned untouched, because a " #" inside the quotes is text.
std::string_view strip_comment(std::string_view v) {
  if (v.empty() || v.front() == '#') return {};
  if (is_quote(v.front())) return v;
  const std::size_t note = v.find(" #");
  if (note == std::string_view::npos) return v;
  return trim_end(v.substr(0, note));
}

bool is_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Refuses the empty key that ": 1" gives, and bytes outside ASCII.
bool is_valid_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!is_key_character(c)) return false;
  }
  return true;
}

// What follows a closing quote may only be a note.
Result<std::string> after_closing_quote(std::string value, std::string_view rest, std::size_t number) {
  rest = trim_start(rest);
  // Unlike in plain text, the note needs no space in front of it: "a"#note gives a.
  if (!rest.empty() && rest.front() != '#') {
    return line_failure(number, "there is text after the closing quote.");
  }
  return value;
}

Result<std::string> parse_double_quoted(std::string_view v, std::size_t number) {
  std::string value;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '"') return after_closing_quote(std::move(value), v.substr(i + 1), number);
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash that ends the line gives '\0' here and so fails as an unknown escape, not as an
    // open quote.
    const char escaped = i + 1 < v.size() ? v[i + 1] : '\0';
    switch (escaped) {
      case '"': value += '"'; break;
      case '\\': value += '\\'; break;
      case '/': value += '/'; break;
      case 'n': value += '\n'; break;
      case 't': value += '\t'; break;
      default: return line_failure(number, R"(after "\" only n, t, \ and " are understood.)");
    }
    // Skips the escaped character, so that an escaped quote does not close the text.
    ++i;
  }
  return line_failure(number, "the quote is not closed.");
}

Result<std::string> parse_single_quoted(std::string_view v, std::size_t number) {
  std::string value;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] != '\'') {
      value += v[i];
    } else if (i + 1 < v.size() && v[i + 1] == '\'') {
      // Two quotes in a row stand for one, so 'it'' is still open at its end: its last two quotes
      // are taken as a pair.
      value += '\'';
      ++i;
    } else {
      return after_closing_quote(std::move(value), v.substr(i + 1), number);
    }
  }
  return line_failure(number, "the quote is not closed.");
}

// v must not be empty, since its first character decides the form; parse_mapping and parse_list
// send empty values to node_below instead.
Result<std::string> parse_scalar(std::string_view v, std::size_t number) {
  const char first = v.front();
  if (first == '"') return parse_double_quoted(v, number);
  if (first == '\'') return parse_single_quoted(v, number);
  if (std::string_view("&*!|>{[@`,%?").find(first) != std::string_view::npos) {
    return line_failure(number, std::string("a value that starts with \"") + first +
                                    "\" is not understood; put text in quotes.");
  }
  return std::string(v);
}

Result<YamlNode> scalar_node(std::string_view v, std::size_t number) {
  Result<std::string> text = parse_scalar(v, number);
  if (!text) return text.failure();
  return YamlNode::make_text(std::move(text).value());
}

// The keys of one mapping so far. Most mappings have a handful, looked through in order;
// a long one (an environment of hundreds of entries) moves them into a hash set.
class SeenKeys {
 public:
  // False when the key was seen before.
  bool insert(std::string_view key) {
    // Once the set is filled it alone decides; keys_ is no longer searched or added to.
    if (!hashed_.empty()) return hashed_.insert(key).second;
    for (const std::string_view seen : keys_) {
      if (seen == key) return false;
    }
    keys_.push_back(key);
    if (keys_.size() > kLookedThrough) hashed_.insert(keys_.begin(), keys_.end());
    return true;
  }

 private:
  static constexpr std::size_t kLookedThrough = 16;
  std::vector<std::string_view> keys_;
  std::unordered_set<std::string_view> hashed_;
};

// One recursive pass over the significant lines; next_ is the first unconsumed line.
class BlockReader {
 public:
  explicit BlockReader(const std::vector<SourceLine>& lines) : lines_(lines) {}

  Result<YamlNode> read() {
    Result<YamlNode> root = parse_block(lines_.front().indent);
    if (!root) return root;
    // What the root block left over: a line indented less than the first or, after a root list, a
    // setting at the list's own indent.
    if (next_ < lines_.size()) {
      return line_failure(lines_[next_].number, "this line is indented less than the first one.");
    }
    return root;
  }

 private:
  // Needs an unconsumed line, and indent must be that line's own, so that the block takes at least
  // one entry or fails.
  Result<YamlNode> parse_block(std::size_t indent) {
    if (is_list_entry(lines_[next_].content)) return parse_list(indent);
    return parse_mapping(indent);
  }

  Result<YamlNode> parse_mapping(std::size_t indent) {
    YamlNode mapping = YamlNode::make_mapping();
    SeenKeys keys;
    while (next_ < lines_.size()) {
      const SourceLine& line = lines_[next_];
      // The line belongs to an enclosing block, which judges it next. With "b" at indent 4 under
      // "a" at 0, a line at indent 2 ends the inner mapping and is refused by the outer one.
      if (line.indent < indent) break;
      if (line.indent > indent) {
        return line_failure(line.number, "this line is indented further than the one before allows.");
      }
      if (is_list_entry(line.content)) {
        return line_failure(line.number, "a list entry where a setting is expected.");
      }
      const std::optional<Setting> setting = split_setting(line.content);
      if (!setting) return line_failure(line.number, R"(expected a setting of the form "name: value".)");
      if (!is_valid_key(setting->key)) {
        return line_failure(line.number, R"(a name may have letters, digits, "_", "-" and "." only.)");
      }
      if (!keys.insert(setting->key)) {
        return line_failure(line.number, "\"" + std::string(setting->key) + "\" is set twice.");
      }
      // Must come before node_below, which takes next_ as the line after this one.
      ++next_;
      const std::string_view value = strip_comment(setting->value);
      // A value written as "" still holds its two quote characters here, so it becomes an empty
      // text through scalar_node and no block may follow below it.
      Result<YamlNode> node = value.empty() ? node_below(indent, true) : scalar_node(value, line.number);
      if (!node) return node;
      mapping.entries.push_back(MappingEntry{std::string(setting->key), std::move(node).value()});
    }
    return mapping;
  }

  Result<YamlNode> parse_list(std::size_t indent) {
    YamlNode list = YamlNode::make_list();
    while (next_ < lines_.size()) {
      const SourceLine& line = lines_[next_];
      if (line.indent < indent) break;
      // A setting at the same indent ends the list: with "a:", "- x" and "b: z" all at indent 0,
      // the list stops at "b" and the mapping goes on.
      if (line.indent == indent && !is_list_entry(line.content)) break;
      if (line.indent > indent) {
        return line_failure(line.number, "this line is indented further than the list it follows.");
      }
      ++next_;
      const std::string_view value = strip_comment(trim_start(line.content.substr(1)));
      // The note is already cut off, so a ": " inside it does not count. Quoted texts pass because
      // split_setting gives nothing for a leading quote.
      if (!value.empty() && split_setting(value)) {
        return line_failure(line.number,
                            R"(a list entry here is one text; put it in quotes if it contains ": ".)");
      }
      Result<YamlNode> node = value.empty() ? node_below(indent, false) : scalar_node(value, line.number);
      if (!node) return node;
      list.items.push_back(std::move(node).value());
    }
    return list;
  }

  // The node of a key or list entry with nothing after it: a block indented below it, for a
  // key also a list at the key's own indent, else an empty text.
  Result<YamlNode> node_below(std::size_t indent, bool compact_list_allowed) {
    if (next_ < lines_.size()) {
      const SourceLine& next = lines_[next_];
      if (next.indent > indent) return parse_block(next.indent);
      if (compact_list_allowed && next.indent == indent && is_list_entry(next.content)) {
        return parse_list(indent);
      }
    }
    return YamlNode::make_text("");
  }

  const std::vector<SourceLine>& lines_;
  std::size_t next_ = 0;
};

}  // namespace

Result<YamlNode> read_document(std::string_view text) {
  // A byte-order mark that an editor put before the first line is no part of the text.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Result<std::vector<SourceLine>> lines = classify_lines(text);
  if (!lines) return lines.failure();
  if (lines->empty()) return fail("The file is empty.");
  // The reader only refers to lines, which lives until the reading is done. The tree holds its own
  // strings, so no view into text leaves this function.
  return BlockReader(*lines).read();
}

}  // namespace velmo
