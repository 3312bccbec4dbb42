// add of an offline bundle: everything is checked while nothing is loaded yet, since the
// runtime's own load would take a changed layer it already holds without a word.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/recipe_store.h"
#include "commands/recipe_operations.h"
#include "containers/app_bundle.h"
#include "containers/runtime.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "web/fetch.h"

namespace velmo {

Result<AddedRecipe> add_bundle(CoreContext& context, const std::string& file) {
  const auto refused = [&](const std::string& why) {
    return fail("The bundle " + file + " is refused; nothing was loaded or kept:\n  " + why);
  };
  if (Outcome made = create_private_folders(context.data_folder); !made) {
    return fail("The data folder " + text_from_path(context.data_folder) + " could not be made: " + made.message());
  }
  // What an add that was ended left unpacked; a day is longer than any load takes.
  (void)remove_stale_temporaries(context.data_folder, {{".velmo-bundle-", true, std::chrono::hours(24)}});
  Result<OpenedBundle> bundle = open_bundle(path_from_text(file), context.data_folder);
  if (!bundle) return refused(bundle.message());

  CheckedRecipe checked;
  if (bundle->recipe_text) {
    Result<CheckedRecipe> recipe = check_against(*bundle->recipe_text, context.catalogue.recipes);
    if (!recipe) return refused("its recipe: " + recipe.message());
    if (recipe->recipe.id != bundle->list.app) {
      return refused("its recipe is the one of \"" + recipe->recipe.id + "\", not of \"" + bundle->list.app + "\".");
    }
    checked = std::move(recipe).value();
  } else {
    Result<Recipe> known = find_app(context.catalogue.recipes, bundle->list.app);
    if (!known || !known->built_in) {
      return refused("it holds no recipe, and \"" + bundle->list.app + "\" is not built into this Velmo.");
    }
    checked.recipe = *known;
  }
  const Recipe& recipe = checked.recipe;
  if (Outcome images = check_bundle_images(*bundle, recipe); !images) return refused(images.message());

  Result<Runtime> runtime = ensure_runtime(context);
  if (!runtime) return runtime.failure();
  if (Outcome loaded = load_bundle_images(context, *runtime, *bundle); !loaded) {
    return fail("The images of the bundle " + file + " were not all loaded, and " + recipe.name +
                " was not added: " + loaded.message());
  }

  AddedRecipe added{checked, context.catalogue, std::nullopt, {}, recipe.built_in};
  for (const BundleImage& image : bundle->list.images) added.loaded_images.push_back(image.reference);
  if (recipe.built_in) return added;

  Result<CheckedRecipe> kept = keep_recipe(context.data_folder, *bundle->recipe_text);
  if (!kept) return fail(file + "\n  " + kept.message());
  added.checked = std::move(kept).value();
  // Where the recipe came from stays known when its record still matches the text; it makes
  // nobody its reviewer, so the bundle is trusted as the file it is.
  if (bundle->from_text) {
    const std::vector<std::string> lines = split_lines(*bundle->from_text);
    if (lines.size() >= 2 && is_web_address(lines[0]) && lines[1] == recipe_digest(*bundle->recipe_text) &&
        record_source(context.data_folder, recipe.id, lines[0], *bundle->recipe_text, lines.size() > 2 ? lines[2] : "")) {
      added.checked.recipe.source = recipe_source(context.data_folder, recipe.id, *bundle->recipe_text);
    }
  }
  added.catalogue = load_catalogue(context.data_folder);
  return added;
}

}  // namespace velmo
