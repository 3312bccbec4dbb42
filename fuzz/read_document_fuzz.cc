// The YAML subset reader on any bytes: a mapping or a list whose keys follow the name rule,
// or one message that names its line.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "recipe/yaml_reader.h"

namespace {

using velmo::fuzz::require;

bool is_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const velmo::Result<velmo::YamlNode> document = velmo::read_document(velmo::fuzz::as_text(data, size));
  if (document) {
    require(document->is_mapping() || document->is_list(), "the root is a mapping or a list");
    check_node(*document);
  } else {
    const std::string& message = document.message();
    require(message == "The file is empty." || velmo::starts_with(message, "Line "),
            "a message names its line, or says that the file is empty");
  }
  return 0;
}
