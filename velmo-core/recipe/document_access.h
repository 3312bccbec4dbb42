// Steps that read a YAML tree (recipe/yaml_node.h) with messages for the user. Each step is
// given a context that names the place in the file ("x-velmo", "The service \"db\"", ...);
// its message starts with that context. Shared by the recipe checks and the shelf reader.
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "recipe/yaml_node.h"

namespace velmo {

// A Mapping, else "{context} needs settings below it, each on its own line."
Outcome expect_mapping(const YamlNode& node, std::string_view context);

// The first key (in file order) not among keys fails:
// "{context} has "{key}", which the Velmo does not run. It runs: {keys}." with keys joined
// by ", " in the given order.
Outcome allowed_keys(const YamlNode& mapping, const std::vector<std::string_view>& keys,
                     std::string_view context);

// A non-empty Text. Absent: "{context} has no "{key}"."; another node or an empty text:
// "{context}: "{key}" needs a value on its line."
Result<std::string> required_text(const YamlNode& mapping, std::string_view key, std::string_view context);

// Absent gives nothing; present follows required_text.
Result<std::optional<std::string>> optional_text(const YamlNode& mapping, std::string_view key,
                                                 std::string_view context);

// Absent gives an empty list. Not a List: "{context}: "{key}" is a list, one entry per line
// after "- "."; an entry that is not a non-empty Text:
// "{context}: every entry of "{key}" is one text."
Result<std::vector<std::string>> text_list(const YamlNode& mapping, std::string_view key,
                                           std::string_view context);

}  // namespace velmo
