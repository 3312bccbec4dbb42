// The maker's own shelf and the rule that tells a recipe from it, that is a recipe the
// Velmo team reviewed, from any other. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The web address of the maker's shelf list (site.h).
const std::string& own_shelf_address();

// True when source is a file that a shelf at shelf_address may list, lying in the shelf's
// folder (the address up to and including its last "/"), and not the shelf list itself.
bool lies_on_shelf(const std::optional<std::string>& source, std::string_view shelf_address);

// lies_on_shelf with own_shelf_address: the recipe comes from the maker's own shelf.
bool from_own_shelf(const std::optional<std::string>& source);

}  // namespace velmo
