// A checked Recipe as a compact record (base/byte_record.h) and back, so that a recipe
// checked once can be kept and read again at a small part of a check's cost. Reading gives
// back exactly the Recipe written; a record that is damaged gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recipe/recipe.h"

namespace velmo {

void append_recipe_bytes(std::string& out, const Recipe& recipe);

// The whole of bytes must be one record.
std::optional<Recipe> recipe_from_bytes(std::string_view bytes);

// Only what a listing of the apps shows and asks the runtime about: the id, the port, the
// ready and open paths, and the containers of the app and of its helpers. A small part of a
// whole record's cost, for the command that lists every app and needs no more of them.
void append_listing_bytes(std::string& out, const Recipe& recipe);

// Sets those parts of a Recipe (a default one, to have nothing else); false when the bytes
// are not one such record. Read in place: a listing of thousands of apps is mostly the making
// and moving of Recipes.
bool listing_from_bytes(std::string_view bytes, Recipe& recipe);

}  // namespace velmo
