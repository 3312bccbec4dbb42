// Prints the tree the YAML subset reader gives, one JSON line per text, for the comparison
// with a reference parser (compare.py):
//   yaml-tree FILE...      {"source":FILE,"tree":NODE} or {"source":FILE,"error":MESSAGE}
//   yaml-tree --builtin    the same for each built-in recipe, named builtin-{n}, with its
//                          "text" as well
// A text is a JSON string, a mapping an object with its keys in file order, a list an array.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/json.h"
#include "catalogue/builtin_recipes.h"
#include "platform/files.h"
#include "recipe/yaml_reader.h"

namespace {

void write_node(velmo::JsonWriter& json, const velmo::YamlNode& node) {
  if (node.is_text()) {
    json.text(node.text);
  } else if (node.is_mapping()) {
    json.begin_object();
    for (const velmo::MappingEntry& entry : node.entries) {
      json.key(entry.key);
      write_node(json, entry.node);
    }
    json.end_object();
  } else {
    json.begin_list();
    for (const velmo::YamlNode& item : node.items) write_node(json, item);
    json.end_list();
  }
}

void print_reading(const std::string& source, std::string_view text, bool with_text) {
  velmo::JsonWriter json;
  json.begin_object().key("source").text(source);
  if (with_text) json.key("text").text(text);
  const velmo::Result<velmo::YamlNode> root = velmo::read_document(text);
  if (root) {
    json.key("tree");
    write_node(json, *root);
  } else {
    json.key("error").text(root.message());
  }
  json.end_object();
  std::printf("%s\n", json.str().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: yaml-tree FILE... | yaml-tree --builtin\n");
    return 2;
  }
  if (std::string_view(argv[1]) == "--builtin") {
    int number = 0;
    for (const std::string& text : velmo::builtin_recipe_texts()) {
      print_reading("builtin-" + std::to_string(++number), text, true);
    }
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const velmo::Result<std::string> text = velmo::read_file(argv[i]);
    if (!text) {
      std::fprintf(stderr, "yaml-tree: %s\n", text.message().c_str());
      return 1;
    }
    print_reading(argv[i], *text, false);
  }
  return 0;
}
