// The four recipes built into Velmo: n8n, Gitea, Open WebUI and Ollama, in that order.
// They are kept as recipe texts and pass the same checks as added recipes.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "recipe/recipe.h"

namespace velmo {

// The recipe texts, in catalogue order, with the registry hosts and course website of
// site.h filled in.
std::vector<std::string> builtin_recipe_texts();

// Checks recipe texts as the built-in ones: the recipes, each with built_in set, or
// "built-in recipe: {message}" for the first one that fails.
Result<std::vector<Recipe>> check_builtin_recipes(const std::vector<std::string>& texts);

// This build's recipes, checked once, at the first call from any thread, and shared
// afterwards. They always pass; a build whose recipe fails gives that failure, with which
// the console program ends before any command (none could be trusted).
const Result<std::vector<Recipe>>& builtin_recipes_checked();

// The checked built-in recipes, or none when they failed their check.
const std::vector<Recipe>& builtin_recipes();

}  // namespace velmo
