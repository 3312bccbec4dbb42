// The recipe rules: check_recipe reads one recipe text (formats 1 and 2), applies every rule
// in its fixed order and gives the checked Recipe, or the message of the first rule that
// fails (a reader message keeps its "Line {n}: " prefix). Pure: it reads nothing but the
// text; size limits and conflicts with other apps are the catalogue's. Safe from any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "recipe/recipe.h"

namespace velmo {

// built_in is false and source empty; the catalogue sets them.
Result<Recipe> check_recipe(std::string_view text);

}  // namespace velmo
