// Taking recipes into the list of apps and out again without words: what "add" and "forget"
// do, for the console's handlers and the desktop program alike. Both change the catalogue,
// so both hand back the new one: a caller that keeps a catalogue for long (the desktop
// program) replaces its copy with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "catalogue/catalogue_types.h"
#include "context/context.h"
#include "recipe/recipe.h"
#include "web/shelves.h"

namespace velmo {

struct AddedRecipe {
  CheckedRecipe checked;  // its recipe's source is set when it came from a web address
  Catalogue catalogue;    // the catalogue with it
  std::optional<SignedRecipe> signed_by;  // a signed shelf on the list holds it
  std::vector<std::string> loaded_images;  // from a bundle: the images it loaded
  bool images_only = false;                // from a bundle of a built-in app: nothing was kept
};

// Reads the recipe from a file or a web address and keeps it (keep_recipe); from a web
// address the address is recorded as its source. A recipe beside a signed shelf of the list
// that lists it must be the text its keeper signed (else it is refused and nothing is kept);
// the shelf and the digest are recorded with the source. A recipe problem comes as
// "{source}\n  {message}"; a read failure as read_source gives it.
Result<AddedRecipe> add_recipe(CoreContext& context, const std::string& source);

// add of an offline bundle (containers/app_bundle.h): every member is checked against the
// bundle's list, then its recipe as add checks one and its images against the recipe, all
// before the runtime loads anything; then the images are loaded and their ids checked, and
// only then the recipe is kept (with its ".from" when that still matches the text). A bundle
// of an app built into this Velmo loads its images alone. A refusal reads "The bundle {file}
// is refused; nothing was loaded or kept:\n  {what is wrong}".
Result<AddedRecipe> add_bundle(CoreContext& context, const std::string& file);

// Takes an added app out of the list: refused for a built-in app ("{name} is built in and
// stays in the list.") and for one that still has containers ("{name} is still installed.
// Remove it first: velmo remove {id}"), decided under the app's lock. Its data and settings
// stay. Gives the new catalogue.
Result<Catalogue> forget_app(CoreContext& context, const Recipe& recipe);

}  // namespace velmo
