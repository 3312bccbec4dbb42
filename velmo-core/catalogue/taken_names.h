// What the apps of a list claim, for checking a new recipe against all of them at once: the
// positions (in list order) of the apps with each id, port, container name and volume name.
// The catalogue keeps one while it grows, so n added recipes cost n checks, not n² pairs.
// One thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "recipe/recipe.h"

namespace velmo {

class TakenNames {
 public:
  explicit TakenNames(const std::vector<Recipe>& list);

  // The recipe at this position of the list.
  void add(const Recipe& recipe, std::size_t position);

  // The refusal that comparing the recipe with each app of the list in order would give
  // first: within one app its id (a built-in one), then the port, then each of the recipe's
  // containers and volumes in its own order. Apps with the recipe's id that were added are
  // not compared (the recipe replaces them) and set replaces.
  Outcome first_conflict(const Recipe& recipe, const std::vector<Recipe>& list, bool& replaces) const;

 private:
  using Positions = std::vector<std::size_t>;

  std::unordered_map<std::string, Positions> ids_;
  std::unordered_map<std::uint16_t, Positions> ports_;
  std::unordered_map<std::string, Positions> containers_;
  std::unordered_map<std::string, Positions> volumes_;
};

}  // namespace velmo
