// A checked Recipe as a compact record (base/byte_record.h) and back, so that a recipe
// checked once can be kept and read again at a small part of a check's cost. Reading gives
// back exactly the Recipe written; a record that is damaged gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recipe/recipe.h"

namespace velmo {

void append_recipe_bytes(std::string& out, const Recipe& recipe);

// The whole of bytes must be one record.
std::optional<Recipe> recipe_from_bytes(std::string_view bytes);

}  // namespace velmo
