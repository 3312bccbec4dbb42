#include "catalogue/catalogue.h"

#include <algorithm>

#include "base/text.h"
#include "catalogue/builtin_recipes.h"
#include "catalogue/recipe_store.h"
#include "recipe/recipe_check.h"

namespace velmo {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What keeps the new recipe from living beside an app that is not the one it replaces.
Outcome conflict_with(const Recipe& recipe, const Recipe& other) {
  if (recipe.port == other.port) {
    return fail("Port " + std::to_string(recipe.port) + " is the port of " + other.name +
                ". Choose another one.");
  }
  const std::vector<std::string> other_containers = app_containers(other);
  for (const std::string& name : app_containers(recipe)) {
    if (contains(other_containers, name)) {
      return fail("The container \"" + name + "\" would also be a container of " + other.name +
                  ". Choose another id, or another name for the helper.");
    }
  }
  const std::vector<std::string> other_volumes = app_volumes(other);
  for (const std::string& volume : app_volumes(recipe)) {
    if (contains(other_volumes, volume)) {
      return fail("The volume \"" + volume + "\" is a volume of " + other.name +
                  ". Choose another id, or another name for the volume.");
    }
  }
  return Outcome::success();
}

// The reason an added recipe file is not used, or the recipe it gives.
Result<Recipe> added_recipe(const std::filesystem::path& data_folder, const std::string& file_name,
                            const std::vector<Recipe>& taken) {
  Result<std::string> text = read_recipe_file(recipes_folder(data_folder) / file_name);
  if (!text) return text.failure();
  Result<CheckedRecipe> checked = check_against(*text, taken);
  if (!checked) return checked.failure();
  Recipe recipe = std::move(checked->recipe);
  // A built-in id already failed above, so only an earlier added file can have this id.
  if (checked->replaces) return fail("the id \"" + recipe.id + "\" is in another file too.");
  recipe.source = recipe_source(data_folder, recipe.id, *text);
  return recipe;
}

}  // namespace

Result<CheckedRecipe> check_against(std::string_view text, const std::vector<Recipe>& list) {
  if (text.size() > kMaxRecipeBytes) return fail("This is too large to be a recipe.");
  Result<Recipe> recipe = check_recipe(text);
  if (!recipe) return recipe.failure();
  CheckedRecipe checked{std::move(recipe).value(), false};
  for (const Recipe& other : list) {
    if (other.id == checked.recipe.id) {
      if (other.built_in) {
        return fail("The id \"" + other.id + "\" belongs to " + other.name +
                    ", which is built in. Choose another id.");
      }
      checked.replaces = true;
      continue;
    }
    Outcome conflict = conflict_with(checked.recipe, other);
    if (!conflict) return conflict.failure();
  }
  return checked;
}

Catalogue load_catalogue(const std::filesystem::path& data_folder) {
  Catalogue catalogue;
  const Result<std::vector<Recipe>>& builtin = builtin_recipes_checked();
  // Added recipes are checked against the built-in ones, so without them none is taken.
  if (!builtin) {
    catalogue.warnings.push_back(builtin.message());
    return catalogue;
  }
  catalogue.recipes = *builtin;
  for (const std::string& file_name : recipe_file_names(data_folder)) {
    Result<Recipe> recipe = added_recipe(data_folder, file_name, catalogue.recipes);
    if (recipe) {
      catalogue.recipes.push_back(std::move(recipe).value());
    } else {
      catalogue.warnings.push_back("The recipe " + file_name + " is not used: " + recipe.message());
    }
  }
  return catalogue;
}

Result<CheckedRecipe> keep_recipe(const std::filesystem::path& data_folder, std::string_view text) {
  const Catalogue catalogue = load_catalogue(data_folder);
  Result<CheckedRecipe> checked = check_against(text, catalogue.recipes);
  if (!checked) return checked;
  Outcome written = write_recipe_file(data_folder, checked->recipe.id, text);
  if (!written) {
    return fail("The recipe could not be kept in " + recipes_folder(data_folder).string() + ": " +
                written.message());
  }
  return checked;
}

Result<Recipe> find_app(const std::vector<Recipe>& recipes, const std::string& id) {
  std::vector<std::string> ids;
  for (const Recipe& recipe : recipes) {
    if (recipe.id == id) return recipe;
    ids.push_back(recipe.id);
  }
  return fail("Unknown app \"" + id + "\". Choose: " + join(ids, ", ") + ".");
}

}  // namespace velmo
