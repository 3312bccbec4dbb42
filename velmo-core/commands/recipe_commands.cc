// check, add and forget: widening the list of apps beyond the built-in ones, and narrowing
// it again without touching any app's data.
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/own_shelf.h"
#include "commands/app_argument.h"
#include "commands/command_handlers.h"
#include "commands/recipe_operations.h"
#include "containers/app_bundle.h"
#include "platform/paths.h"
#include "base/text.h"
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
std::string review_sentence(const Recipe& recipe, const std::optional<SignedRecipe>& signed_by) {
  // A keeper's signature is looked at first, so a signed recipe names its shelf and key even when
  // its source would also pass as Velmo's own shelf.
  if (signed_by) {
    return "The keeper of the shelf \"" + signed_by->shelf_name + "\" signed this recipe (key " + signed_by->key_id +
           "). It runs a program from the image named above: add it only if you trust that keeper.";
  }
  if (from_own_shelf(recipe.source)) {
    return "It comes from the Velmo's own shelf. The Velmo team tries every recipe before it is put there.";
  }
  return "Nobody has reviewed this recipe. It runs a program from the image named above: add it only "
         "if you trust who gave it to you.";
}

}  // namespace

// Nothing is kept here: the text is judged twice, first by itself and then against the recipes
// already in the catalogue. The summary is written between the two, so the user still sees what
// the recipe holds when only the second check refuses it.
Outcome check(CoreContext& context, const Words& words) {
  if (words.size() < 2) return fail("Usage: velmo check <file>");
  const std::string& source = words[1];
  Result<std::string> text = read_source(context, source);
  if (!text) return text.failure();
  Result<Recipe> recipe = check_recipe(*text);
  // The message of check_recipe does not say which file it is about, so the source goes above it,
  // as in "app.recipe" with the problem indented on the next line.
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
  // The address test comes first, so a web address goes to add_recipe even when its ending looks
  // like a bundle's, and is never turned into a path.
  const bool from_bundle = !is_web_address(words[1]) && looks_like_bundle(path_from_text(words[1]));
  Result<AddedRecipe> added = from_bundle ? add_bundle(context, words[1]) : add_recipe(context, words[1]);
  if (!added) return added.failure();
  // This refers into added, so added must stay whole until the last line is written.
  const Recipe& recipe = added->checked.recipe;
  const std::string loaded = "Its images are loaded from the bundle: " + join(added->loaded_images, ", ") + ".";
  // For a built-in app only the images were loaded. The list has not changed, so the summary, the
  // review sentence and the "in the list now" line are all left out.
  if (added->images_only) {
    write_line(context, recipe.name + " is built in. " + loaded);
    write_line(context, "Start it with: velmo start " + recipe.id);
    return Outcome::success();
  }
  write_line(context, recipe_summary(recipe));
  write_line(context, "\n" + recipe.name + " is in the list now.");
  // A bundle is a file, whatever its recipe's record says of where it came from.
  Recipe as_trusted = recipe;
  // Only the copy loses its source. The signature is passed separately, so a signed recipe from a
  // bundle still names its keeper.
  if (from_bundle) as_trusted.source.reset();
  write_line(context, review_sentence(as_trusted, added->signed_by));
  if (added->checked.replaces) {
    write_line(context, "It replaces the recipe added before. The next start makes the container anew; its data stays.");
  }
  if (from_bundle) write_line(context, loaded);
  write_line(context, "Start it with: velmo start " + recipe.id);
  return Outcome::success();
}

// The new catalogue that forget_app returns serves here only as the sign of success;
// context.catalogue still holds the old list afterwards. The recipe is held by value, so its name
// can be written after its file is gone.
Outcome forget(CoreContext& context, const Words& words) {
  Result<Recipe> app = app_argument(context, words);
  if (!app) return app.failure();
  Result<Catalogue> forgotten = forget_app(context, *app);
  if (!forgotten) return forgotten.failure();
  write_line(context, app->name + " is out of the list. Its data and settings were not touched.");
  return Outcome::success();
}

}  // namespace velmo
