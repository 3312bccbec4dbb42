#include "commands/recipe_operations.h"

#include "catalogue/catalogue.h"
#include "catalogue/recipe_store.h"
#include "containers/app_lock.h"
#include "containers/app_state.h"
#include "containers/runtime.h"
#include "web/fetch.h"

namespace velmo {

Result<AddedRecipe> add_recipe(CoreContext& context, const std::string& source) {
  Result<std::string> text = read_source(context, source);
  if (!text) return text.failure();
  std::optional<SignedRecipe> signed_by;
  if (is_web_address(source)) {
    Result<std::optional<SignedRecipe>> found = signed_recipe(context, source, *text);
    if (!found) return fail(source + "\n  " + found.message());
    signed_by = *found;
  }
  Result<CheckedRecipe> checked = keep_recipe(context.data_folder, *text);
  if (!checked) return fail(source + "\n  " + checked.message());
  Recipe& recipe = checked->recipe;
  // From a file the recipe has no source; an old ".from" of the same id stays as it is
  // and no longer matches the new text.
  const std::string signed_line = signed_by ? signed_source_line(*signed_by) : "";
  if (is_web_address(source) && record_source(context.data_folder, recipe.id, source, *text, signed_line)) {
    recipe.source = recipe_source(context.data_folder, recipe.id, *text);
  }
  return AddedRecipe{std::move(checked).value(), load_catalogue(context.data_folder), std::move(signed_by), {}, false};
}

Result<Catalogue> forget_app(CoreContext& context, const Recipe& recipe) {
  if (recipe.built_in) return fail(recipe.name + " is built in and stays in the list.");
  Result<Runtime> runtime = detect_runtime(context);
  if (!runtime) return runtime.failure();
  // Decided and done under the app's lock: a start of it in another Velmo may be making its
  // containers, and one that waits for the lock finds the recipe gone when it gets it.
  Result<AppLock> lock = lock_app(context, recipe, &*runtime);
  if (!lock) return lock.failure();
  for (const std::string& container : app_containers(recipe)) {
    if (runtime->containers.count(container) != 0) {
      return fail(recipe.name + " is still installed. Remove it first: velmo remove " + recipe.id);
    }
  }
  Outcome deleted = delete_recipe_file(context.data_folder, recipe.id);
  if (!deleted) return fail("The recipe of " + recipe.name + " could not be taken out: " + deleted.message());
  drop_source(context.data_folder, recipe.id);
  lock->release_forgotten();
  return load_catalogue(context.data_folder);
}

}  // namespace velmo
