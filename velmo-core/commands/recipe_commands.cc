// check, add and forget: widening the list of apps beyond the built-in ones, and narrowing
// it again without touching any app's data.
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/own_shelf.h"
#include "catalogue/recipe_store.h"
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "containers/app_state.h"
#include "containers/runtime.h"
#include "recipe/recipe_check.h"
#include "recipe/summary.h"
#include "web/fetch.h"

namespace velmo {
namespace {

// A recipe problem, under the file name or address as typed.
Failure under_source(const std::string& source, const std::string& message) {
  return fail(source + "\n  " + message);
}

// Because a recipe runs a program on this computer, add says plainly who reviewed it.
std::string review_sentence(const Recipe& recipe) {
  if (from_own_shelf(recipe.source)) {
    return "It comes from the Velmo's own shelf. The Velmo team tries every recipe before it is put there.";
  }
  return "Nobody has reviewed this recipe. It runs a program from the image named above: add it only "
         "if you trust who gave it to you.";
}

}  // namespace

Outcome check(CoreContext& context, const Words& words) {
  if (words.size() < 2) return fail("Usage: velmo check <file>");
  const std::string& source = words[1];
  Result<std::string> text = read_source(context, source);
  if (!text) return text.failure();
  Result<Recipe> recipe = check_recipe(*text);
  if (!recipe) return under_source(source, recipe.message());
  write_line(context, recipe_summary(*recipe));
  Result<CheckedRecipe> checked = check_against(*text, context.catalogue.recipes);
  if (!checked) return checked.failure();
  write_line(context, "\nThe recipe is complete. This Velmo could run it.");
  if (checked->replaces) write_line(context, "It would replace the recipe with the same id that was added before.");
  return Outcome::success();
}

Outcome add(CoreContext& context, const Words& words) {
  if (words.size() < 2) return fail("Usage: velmo add <file>");
  const std::string& source = words[1];
  Result<std::string> text = read_source(context, source);
  if (!text) return text.failure();
  Result<CheckedRecipe> checked = keep_recipe(context.data_folder, *text);
  if (!checked) return under_source(source, checked.message());
  Recipe& recipe = checked->recipe;
  // From a file the recipe has no source; an old ".from" of the same id stays as it is
  // and no longer matches the new text.
  if (is_web_address(source) && record_source(context.data_folder, recipe.id, source, *text)) {
    recipe.source = recipe_source(context.data_folder, recipe.id, *text);
  }
  write_line(context, recipe_summary(recipe));
  write_line(context, "\n" + recipe.name + " is in the list now.");
  write_line(context, review_sentence(recipe));
  if (checked->replaces) {
    write_line(context, "It replaces the recipe added before. The next start makes the container anew; its data stays.");
  }
  write_line(context, "Start it with: velmo start " + recipe.id);
  return Outcome::success();
}

Outcome forget(CoreContext& context, const Words& words) {
  Result<Recipe> app = app_argument(context, words);
  if (!app) return app.failure();
  const Recipe& recipe = *app;
  if (recipe.built_in) return fail(recipe.name + " is built in and stays in the list.");
  Result<Runtime> runtime = detect_runtime(*context.runner);
  if (!runtime) return runtime.failure();
  for (const std::string& container : app_containers(recipe)) {
    if (runtime->containers.count(container) != 0) {
      return fail(recipe.name + " is still installed. Remove it first: velmo remove " + recipe.id);
    }
  }
  Outcome deleted = delete_recipe_file(context.data_folder, recipe.id);
  if (!deleted) return fail("The recipe of " + recipe.name + " could not be taken out: " + deleted.message());
  drop_source(context.data_folder, recipe.id);
  write_line(context, recipe.name + " is out of the list. Its data and settings were not touched.");
  return Outcome::success();
}

}  // namespace velmo
