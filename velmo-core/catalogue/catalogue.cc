#include "catalogue/catalogue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.h"
#include "catalogue/builtin_recipes.h"
#include "catalogue/recipe_store.h"
#include "catalogue/taken_names.h"
#include "recipe/recipe_check.h"

namespace velmo {
namespace {

// What check_against asks of the text alone, before any other app: its size and its rules.
Result<Recipe> checked_alone(std::string_view text) {
  if (text.size() > kMaxRecipeBytes) return fail("This is too large to be a recipe.");
  return check_recipe(text);
}

// An added recipe file read and checked on its own: the text, and the recipe or the reason
// it is not used.
struct ReadRecipe {
  std::string text;
  Result<Recipe> recipe = fail("");
};

ReadRecipe read_and_check(const std::filesystem::path& folder, const std::string& file_name) {
  ReadRecipe read;
  Result<std::string> text = read_recipe_file(folder / file_name);
  if (!text) {
    read.recipe = text.failure();
    return read;
  }
  read.text = std::move(text).value();
  read.recipe = checked_alone(read.text);
  return read;
}

// Reading and checking one file needs nothing of the others, so a large folder is read by a
// few threads at once; only the checks against the apps before each file follow file order,
// and those run on the caller's thread as soon as each file is read.
constexpr std::size_t kFilesForThreads = 32;
constexpr unsigned kMostThreads = 8;

// The files of one catalogue, each read by whichever thread takes it next. The helpers own
// it with the caller and are not waited for: one that a busy machine starts late finds
// nothing left and ends, so the caller never waits longer than reading alone would take.
struct ReadWork {
  std::filesystem::path folder;
  std::vector<std::string> files;
  std::vector<ReadRecipe> read;
  std::vector<bool> done;  // guarded by mutex
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable one_read;

  // Reads the next file nobody took yet; false when none is left.
  bool take_one() {
    const std::size_t i = next++;
    if (i >= files.size()) return false;
    ReadRecipe one = read_and_check(folder, files[i]);
    const std::lock_guard<std::mutex> lock(mutex);
    read[i] = std::move(one);
    done[i] = true;
    one_read.notify_all();
    return true;
  }

  void take_files() {
    while (take_one()) {
    }
  }

  // File i once it is read. While it is still being read by another thread, the caller reads
  // files that nobody took yet instead of waiting.
  ReadRecipe take_read(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!done[i]) {
      if (next.load() < files.size()) {
        lock.unlock();
        take_one();
        lock.lock();
      } else {
        one_read.wait(lock, [this, i] { return done[i]; });
      }
    }
    return std::move(read[i]);
  }
};

std::shared_ptr<ReadWork> start_reading(const std::filesystem::path& data_folder,
                                        const std::vector<std::string>& files) {
  const auto work = std::make_shared<ReadWork>();
  work->folder = recipes_folder(data_folder);
  work->files = files;
  work->read.resize(files.size());
  work->done.resize(files.size(), false);
  if (files.size() >= kFilesForThreads) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
    try {
      for (unsigned helper = 1; helper < threads; ++helper) std::thread([work] { work->take_files(); }).detach();
    } catch (const std::system_error&) {
      // Without more threads this one reads what is left.
    }
  }
  return work;
}

// The reason an added recipe is not used next to the apps before it, or the recipe.
Result<Recipe> added_recipe(const std::filesystem::path& data_folder, const RecipeFolder& folder, ReadRecipe read,
                            const std::vector<Recipe>& list, const TakenNames& taken) {
  if (!read.recipe) return read.recipe.failure();
  Recipe recipe = std::move(read.recipe).value();
  bool replaces = false;
  if (Outcome conflict = taken.first_conflict(recipe, list, replaces); !conflict) return conflict.failure();
  // A built-in id already failed above, so only an earlier added file can have this id.
  if (replaces) return fail("the id \"" + recipe.id + "\" is in another file too.");
  // Most added recipes have no source: their file is not even looked for.
  if (folder.lists_source(recipe.id)) recipe.source = recipe_source(data_folder, recipe.id, read.text);
  return recipe;
}

}  // namespace

Result<CheckedRecipe> check_against(std::string_view text, const std::vector<Recipe>& list) {
  Result<Recipe> recipe = checked_alone(text);
  if (!recipe) return recipe.failure();
  CheckedRecipe checked{std::move(recipe).value(), false};
  Outcome conflict = TakenNames(list).first_conflict(checked.recipe, list, checked.replaces);
  if (!conflict) return conflict.failure();
  return checked;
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
  const std::shared_ptr<ReadWork> work = start_reading(data_folder, folder.recipe_files);
  catalogue.recipes.reserve(catalogue.recipes.size() + folder.recipe_files.size());
  for (std::size_t i = 0; i < folder.recipe_files.size(); ++i) {
    Result<Recipe> recipe = added_recipe(data_folder, folder, work->take_read(i), catalogue.recipes, taken);
    if (recipe) {
      taken.add(*recipe, catalogue.recipes.size());
      catalogue.recipes.push_back(std::move(recipe).value());
    } else {
      catalogue.warnings.push_back("The recipe " + folder.recipe_files[i] + " is not used: " + recipe.message());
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
