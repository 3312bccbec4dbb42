// Reads the strict YAML subset of recipes and shelves from text already in memory.
// Success gives the root (a Mapping or a List); failure gives one message, "Line {n}: ..."
// or "The file is empty.". A UTF-8 byte-order mark at the very start is skipped; anywhere
// else it is a character like any other. Pure; safe from any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "recipe/yaml_node.h"

namespace velmo {

Result<YamlNode> read_document(std::string_view text);

}  // namespace velmo
