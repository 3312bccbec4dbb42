// Reads the strict YAML subset of recipes and shelves from text already in memory.
// Success gives the root (a Mapping or a List); failure gives one message, "Line {n}: ..."
// or "The file is empty.". Pure; safe from any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "recipe/yaml_node.h"

namespace velmo {

Result<YamlNode> read_document(std::string_view text);

}  // namespace velmo
