// The app catalogue: the built-in recipes, then the recipes added to the data folder's
// "recipes" folder, so that no two apps claim the same id, port, container or volume.
// A Catalogue is a snapshot; what changes the recipes folder loads a fresh one. Safe from
// any thread (the files are the only shared state).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalogue/catalogue_types.h"

namespace velmo {

// Never fails: each added file that cannot be used is left out with the warning
// "The recipe {file name} is not used: {reason}". In a build whose built-in recipes fail
// their check the catalogue is empty, with that failure as its one warning.
Catalogue load_catalogue(const std::filesystem::path& data_folder);

// Checks a recipe text (at most 65536 bytes) and then against every app of the list: a
// built-in id, or another app's port, container or volume, fails. A recipe with the id of
// an added app replaces it.
Result<CheckedRecipe> check_against(std::string_view text, const std::vector<Recipe>& list);

// check_against the freshly loaded catalogue, then writes the text to "{id}.yaml"; nothing
// is written when the check fails. File errors give
// "The recipe could not be kept in {folder}: {system error}". The recipe has no source.
Result<CheckedRecipe> keep_recipe(const std::filesystem::path& data_folder, std::string_view text);

// The recipe with that id, or "Unknown app "{id}". Choose: {ids}."
Result<Recipe> find_app(const std::vector<Recipe>& recipes, const std::string& id);

}  // namespace velmo
