/*
 * Finds the first app of a list that a new recipe would clash with, without walking the whole
 * list. Ids, ports, containers and volumes are indexed by the positions of the apps that claim
 * them, and a check looks up only what the recipe itself claims. Of the clashes found, the one at
 * the smallest position wins, then the one with the smallest rank. The index holds positions and
 * no recipes, so first_conflict needs the same list, in the same order, that the positions were
 * added for.
 */
#include "catalogue/taken_names.h"

#include <optional>

namespace velmo {

namespace {

using Positions = std::vector<std::size_t>;

// The refusal that comes first: at the earliest app, then the earliest rule.
struct Candidate {
  std::size_t position = 0;
  std::size_t rank = 0;
  std::string message;

  // An empty message means that nothing is held yet. With position 2, rank 1 held, position 0,
  // rank 3 replaces it, because position counts before rank, while position 2, rank 4 does not.
  // The words are built only for a candidate that is kept.
  template <typename Words>
  void take(std::size_t at, std::size_t at_rank, Words words) {
    if (!message.empty() && (position < at || (position == at && rank < at_rank))) return;
    position = at;
    rank = at_rank;
    message = words();
  }
};

template <typename Map, typename Key>
const Positions& positions(const Map& map, const Key& key) {
  // One shared empty list lets an unknown key return a reference as well.
  static const Positions none;
  const auto found = map.find(key);
  return found == map.end() ? none : found->second;
}

// The first app that claims the key and is not the one with the recipe's id.
template <typename Map, typename Key>
std::optional<std::size_t> first_other(const Map& map, const Key& key, const std::string& id,
                                       const std::vector<Recipe>& list) {
  // Positions stand in the order they were added, so with apps added in list order the first match
  // is the earliest app.
  for (const std::size_t position : positions(map, key)) {
    if (list[position].id != id) return position;
  }
  return std::nullopt;
}

}  // namespace

TakenNames::TakenNames(const std::vector<Recipe>& list) {
  for (std::size_t position = 0; position < list.size(); ++position) add(list[position], position);
}

void TakenNames::add(const Recipe& recipe, std::size_t position) {
  ids_[recipe.id].push_back(position);
  ports_[recipe.port].push_back(position);
  for (std::string& name : app_containers(recipe)) containers_[std::move(name)].push_back(position);
  // A volume mounted by both the app and a helper enters the position twice, which does not change
  // what a lookup finds.
  for (std::string& volume : app_volumes(recipe)) volumes_[std::move(volume)].push_back(position);
}

Outcome TakenNames::first_conflict(const Recipe& recipe, const std::vector<Recipe>& list, bool& replaces) const {
  Candidate first;
  std::size_t rank = 0;
  for (const std::size_t position : positions(ids_, recipe.id)) {
    const Recipe& other = list[position];
    if (!other.built_in) {
      // Only ever set to true, so the caller has to start it at false.
      replaces = true;
      continue;
    }
    first.take(position, rank, [&other] {
      return "The id \"" + other.id + "\" belongs to " + other.name + ", which is built in. Choose another id.";
    });
    break;
  }
  ++rank;
  if (const auto at = first_other(ports_, recipe.port, recipe.id, list)) {
    first.take(*at, rank, [&] {
      return "Port " + std::to_string(recipe.port) + " is the port of " + list[*at].name + ". Choose another one.";
    });
  }
  for (const std::string& name : app_containers(recipe)) {
    // Raised for each container, clash or not, so that ranks follow the recipe's own order: with
    // two containers the port has rank 1, they have 2 and 3, and the first volume has 4.
    ++rank;
    if (const auto at = first_other(containers_, name, recipe.id, list)) {
      first.take(*at, rank, [&] {
        return "The container \"" + name + "\" would also be a container of " + list[*at].name +
               ". Choose another id, or another name for the helper.";
      });
    }
  }
  for (const std::string& volume : app_volumes(recipe)) {
    ++rank;
    if (const auto at = first_other(volumes_, volume, recipe.id, list)) {
      first.take(*at, rank, [&] {
        return "The volume \"" + volume + "\" is a volume of " + list[*at].name +
               ". Choose another id, or another name for the volume.";
      });
    }
  }
  if (first.message.empty()) return Outcome::success();
  return fail(first.message);
}

}  // namespace velmo
