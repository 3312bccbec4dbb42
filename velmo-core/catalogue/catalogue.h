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

// What the caller needs of each app. Listing: the command that lists every app, which needs
// of an app only what append_listing_bytes keeps (its id, port, ready and open paths and
// containers); an added recipe whose kept check is used then has only those parts. The
// catalogue's ids, order and warnings are the same for both.
enum class CatalogueUse { Whole, Listing };

// Never fails: each added file that cannot be used is left out with the warning
// "The recipe {file name} is not used: {reason}". In a build whose built-in recipes fail
// their check the catalogue is empty, with that failure as its one warning.
Catalogue load_catalogue(const std::filesystem::path& data_folder, CatalogueUse use = CatalogueUse::Whole);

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
