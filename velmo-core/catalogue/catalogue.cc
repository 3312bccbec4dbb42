#include "catalogue/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "base/text.h"
#include "catalogue/builtin_recipes.h"
#include "catalogue/recipe_store.h"
#include "recipe/recipe_check.h"

namespace velmo {
namespace {

// Where each port, container name and volume name of a list of apps is claimed: the
// positions of the apps in list order. A new recipe is then compared with the whole list in
// one pass over its own names, instead of with every app in turn.
class TakenNames {
 public:
  explicit TakenNames(const std::vector<Recipe>& list) {
    for (std::size_t position = 0; position < list.size(); ++position) add(list[position], position);
  }

  void add(const Recipe& recipe, std::size_t position) {
    ids_[recipe.id].push_back(position);
    ports_[recipe.port].push_back(position);
    for (std::string& name : app_containers(recipe)) containers_[std::move(name)].push_back(position);
    for (std::string& volume : app_volumes(recipe)) volumes_[std::move(volume)].push_back(position);
  }

  // The first refusal the list gives, comparing the recipe with each app in list order and,
  // within one app, its id, then the port, then each of its containers and volumes in its own
  // order; apps with the recipe's id (the one it replaces) are not compared. replaces is set
  // when an app with its id was added.
  Outcome first_conflict(const Recipe& recipe, const std::vector<Recipe>& list, bool& replaces) const {
    Candidate first;
    std::size_t rank = 0;
    for (const std::size_t position : positions(ids_, recipe.id)) {
      const Recipe& other = list[position];
      if (!other.built_in) {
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

 private:
  using Positions = std::vector<std::size_t>;

  // The refusal that comes first: at the earliest app, then the earliest rule.
  struct Candidate {
    std::size_t position = 0;
    std::size_t rank = 0;
    std::string message;

    template <typename Words>
    void take(std::size_t at, std::size_t at_rank, Words words) {
      if (!message.empty() && (position < at || (position == at && rank < at_rank))) return;
      position = at;
      rank = at_rank;
      message = words();
    }
  };

  template <typename Map, typename Key>
  static const Positions& positions(const Map& map, const Key& key) {
    static const Positions none;
    const auto found = map.find(key);
    return found == map.end() ? none : found->second;
  }

  // The first app that claims the key and is not the one with the recipe's id.
  template <typename Map, typename Key>
  static std::optional<std::size_t> first_other(const Map& map, const Key& key, const std::string& id,
                                                const std::vector<Recipe>& list) {
    for (const std::size_t position : positions(map, key)) {
      if (list[position].id != id) return position;
    }
    return std::nullopt;
  }

  std::unordered_map<std::string, Positions> ids_;
  std::unordered_map<std::uint16_t, Positions> ports_;
  std::unordered_map<std::string, Positions> containers_;
  std::unordered_map<std::string, Positions> volumes_;
};

Result<CheckedRecipe> check_against_taken(std::string_view text, const std::vector<Recipe>& list,
                                          const TakenNames& taken) {
  if (text.size() > kMaxRecipeBytes) return fail("This is too large to be a recipe.");
  Result<Recipe> recipe = check_recipe(text);
  if (!recipe) return recipe.failure();
  CheckedRecipe checked{std::move(recipe).value(), false};
  Outcome conflict = taken.first_conflict(checked.recipe, list, checked.replaces);
  if (!conflict) return conflict.failure();
  return checked;
}

// The reason an added recipe file is not used, or the recipe it gives.
Result<Recipe> added_recipe(const std::filesystem::path& data_folder, const RecipeFolder& folder,
                            const std::string& file_name, const std::vector<Recipe>& list, const TakenNames& taken) {
  Result<std::string> text = read_recipe_file(recipes_folder(data_folder) / file_name);
  if (!text) return text.failure();
  Result<CheckedRecipe> checked = check_against_taken(*text, list, taken);
  if (!checked) return checked.failure();
  Recipe recipe = std::move(checked->recipe);
  // A built-in id already failed above, so only an earlier added file can have this id.
  if (checked->replaces) return fail("the id \"" + recipe.id + "\" is in another file too.");
  // Most added recipes have no source: their file is not even looked for.
  if (folder.lists_source(recipe.id)) recipe.source = recipe_source(data_folder, recipe.id, *text);
  return recipe;
}

}  // namespace

Result<CheckedRecipe> check_against(std::string_view text, const std::vector<Recipe>& list) {
  return check_against_taken(text, list, TakenNames(list));
}

Catalogue load_catalogue(const std::filesystem::path& data_folder) {
  Catalogue catalogue;
  const Result<std::vector<Recipe>>& builtin = builtin_recipes_checked();
  // Added recipes are checked against the built-in ones, so without them none is taken.
  if (!builtin) {
    catalogue.warnings.push_back(builtin.message());
    return catalogue;
  }
  catalogue.recipes = *builtin;
  TakenNames taken(catalogue.recipes);
  const RecipeFolder folder = read_recipe_folder(data_folder);
  for (const std::string& file_name : folder.recipe_files) {
    Result<Recipe> recipe = added_recipe(data_folder, folder, file_name, catalogue.recipes, taken);
    if (recipe) {
      taken.add(*recipe, catalogue.recipes.size());
      catalogue.recipes.push_back(std::move(recipe).value());
    } else {
      catalogue.warnings.push_back("The recipe " + file_name + " is not used: " + recipe.message());
    }
  }
  return catalogue;
}

Result<CheckedRecipe> keep_recipe(const std::filesystem::path& data_folder, std::string_view text) {
  const Catalogue catalogue = load_catalogue(data_folder);
  Result<CheckedRecipe> checked = check_against(text, catalogue.recipes);
  if (!checked) return checked;
  Outcome written = write_recipe_file(data_folder, checked->recipe.id, text);
  if (!written) {
    return fail("The recipe could not be kept in " + recipes_folder(data_folder).string() + ": " +
                written.message());
  }
  return checked;
}

Result<Recipe> find_app(const std::vector<Recipe>& recipes, const std::string& id) {
  std::vector<std::string> ids;
  for (const Recipe& recipe : recipes) {
    if (recipe.id == id) return recipe;
    ids.push_back(recipe.id);
  }
  return fail("Unknown app \"" + id + "\". Choose: " + join(ids, ", ") + ".");
}

}  // namespace velmo
