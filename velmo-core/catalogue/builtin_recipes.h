// The four recipes built into Velmo: n8n, Gitea, Open WebUI and Ollama, in that order.
// They are kept as recipe texts and pass the same checks as added recipes.
#pragma once

#include <string>
#include <vector>

#include "recipe/recipe.h"

namespace velmo {

// The recipe texts, in catalogue order, with the registry hosts and course website of
// site.h filled in.
std::vector<std::string> builtin_recipe_texts();

// The checked built-in recipes, each with built_in set. Checked once, at the first call from
// any thread, and shared afterwards. Should one fail its check the program stops at once,
// writing "built-in recipe: {message}" to standard error: Velmo cannot run with a broken build.
const std::vector<Recipe>& builtin_recipes();

}  // namespace velmo
