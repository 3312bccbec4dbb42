// The few plain lines that say what a checked recipe would run on this computer: image,
// helpers, address, data, networks and secrets. Built from the Recipe alone; reads no files.
// Lines are joined with single line feeds, with none after the last. Pure; any thread.
#pragma once

#include <string>

#include "recipe/recipe.h"

namespace velmo {

std::string recipe_summary(const Recipe& recipe);

}  // namespace velmo
