// The app catalogue: built-in recipes, then the recipes added to the data folder.
// load_catalogue never fails: unusable files become warnings.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "catalogue/catalogue_types.h"

namespace velmo {

Catalogue load_catalogue(const std::filesystem::path& data_folder);

// The recipe with that id, or "Unknown app "{id}". Choose: {ids}."
Result<Recipe> find_app(const std::vector<Recipe>& recipes, const std::string& id);

}  // namespace velmo
