#include "catalogue/catalogue.h"

#include "base/text.h"

namespace velmo {

// Until the built-in recipes and the recipes folder are read, the catalogue is empty.
Catalogue load_catalogue(const std::filesystem::path&) { return Catalogue{}; }

Result<Recipe> find_app(const std::vector<Recipe>& recipes, const std::string& id) {
  std::vector<std::string> ids;
  for (const Recipe& recipe : recipes) {
    if (recipe.id == id) return recipe;
    ids.push_back(recipe.id);
  }
  return fail("Unknown app \"" + id + "\". Choose: " + join(ids, ", ") + ".");
}

}  // namespace velmo
