// The names a shelf may list: a recipe lies next to the shelf's list, so an entry is a bare
// file name. Shared by the shelf reader and the rule that tells a reviewed recipe.
#pragma once

#include <string_view>

namespace velmo {

// Ends in ".yaml" (or else ".yml"); the part before is 1 to 60 characters, starts with a to z
// or 0 to 9, holds only a to z, 0 to 9, ".", "_" and "-", and has no "..".
bool is_recipe_file_name(std::string_view name);

}  // namespace velmo
