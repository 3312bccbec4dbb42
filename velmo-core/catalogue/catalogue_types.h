// The list of apps Velmo knows: the built-in recipes in fixed order, then the added ones in
// file-name order, plus one warning per added recipe file that is not used.
#pragma once

#include <string>
#include <vector>

#include "recipe/recipe.h"

namespace velmo {

struct Catalogue {
  std::vector<Recipe> recipes;
  std::vector<std::string> warnings;
};

// A recipe that passed every check against a list of apps.
struct CheckedRecipe {
  Recipe recipe;
  bool replaces = false;  // an app with the same id is already in the list
};

}  // namespace velmo
