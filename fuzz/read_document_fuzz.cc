// The YAML subset reader on any bytes: a mapping or a list whose keys follow the name rule,
// or one message that names its line; and the same answer for the text with CRLF line ends.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "recipe/yaml_reader.h"

namespace {

using velmo::fuzz::require;

// Compares with ASCII ranges rather than calling isalnum, so neither the locale nor a negative
// char can change the answer.
bool is_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Walks the whole tree by recursion. The set of keys belongs to one mapping, so a nested mapping
// may use a key of its parent again. A node that is neither mapping nor list has nothing to check.
void check_node(const velmo::YamlNode& node) {
  if (node.is_mapping()) {
    std::set<std::string> keys;
    for (const velmo::MappingEntry& entry : node.entries) {
      require(!entry.key.empty(), "keys are never empty");
      for (char c : entry.key) require(is_key_character(c), "keys are letters, digits, _, - and . only");
      require(keys.insert(entry.key).second, "keys are unique within a mapping");
      check_node(entry.node);
    }
  } else if (node.is_list()) {
    for (const velmo::YamlNode& item : node.items) check_node(item);
  }
}

// The sizes are compared before the loops, so an index is valid in both trees. Order counts: the
// same keys in another order are not the same tree.
bool same_tree(const velmo::YamlNode& a, const velmo::YamlNode& b) {
  if (a.kind != b.kind || a.text != b.text || a.entries.size() != b.entries.size() || a.items.size() != b.items.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].key != b.entries[i].key || !same_tree(a.entries[i].node, b.entries[i].node)) return false;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same_tree(a.items[i], b.items[i])) return false;
  }
  return true;
}

// Each LF gets a CR, even one that already has it, so CRLF becomes CR CR LF. The number of LFs
// stays the same, which lets the line numbers in both messages agree.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmo::fuzz::as_text(data, size);
  const velmo::Result<velmo::YamlNode> document = velmo::read_document(text);
  const velmo::Result<velmo::YamlNode> crlf = velmo::read_document(with_crlf(text));
  // Must come before the dereferences below: once both results agree, *crlf is valid whenever
  // *document is. The equal trees also mean that checking one of them is enough.
  require(document.ok() == crlf.ok(), "CRLF and LF texts read alike");
  if (document) require(same_tree(*document, *crlf), "CRLF and LF texts give the same tree");
  if (!document) require(document.message() == crlf.message(), "CRLF and LF texts fail alike");
  if (document) {
    require(document->is_mapping() || document->is_list(), "the root is a mapping or a list");
    check_node(*document);
  } else {
    const std::string& message = document.message();
    // An empty file has no line to name, hence the one exception.
    require(message == "The file is empty." || velmo::starts_with(message, "Line "),
            "a message names its line, or says that the file is empty");
  }
  return 0;
}
