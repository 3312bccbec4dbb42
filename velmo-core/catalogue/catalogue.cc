#include "catalogue/catalogue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.h"
#include "catalogue/builtin_recipes.h"
#include "catalogue/kept_catalogue.h"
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

// One added recipe file as this load found it: its check on its own, from the kept
// catalogue or made now. A file that could not be looked at or read has no stamp to keep:
// its reason says what the system said, and the next load tries it again.
struct FoundFile {
  std::optional<FileStamp> stamp;
  CheckedFile check;
  bool from_kept = false;
};

FoundFile check_now(const std::filesystem::path& path) {
  FoundFile found;
  // Looked at before it is read: a change while it is read then shows as a new time.
  found.stamp = file_stamp(path);
  Result<std::string> text = read_recipe_file(path);
  if (!text) {
    found.stamp.reset();
    found.check.recipe = text.failure();
    return found;
  }
  found.check.digest = recipe_digest(*text);
  found.check.recipe = checked_alone(*text);
  return found;
}

// Reading and checking one file, or taking its kept check, needs nothing of the others, so a
// large folder is read by a few threads at once; only the checks against the apps before each file follow file order,
// and those run on the caller's thread as soon as each file is read.
constexpr std::size_t kFilesForThreads = 32;
constexpr unsigned kMostThreads = 8;

// The files of one catalogue, each found by whichever thread takes it next. The helpers own
// it with the caller and are not waited for: one that a busy machine starts late finds
// nothing left and ends, so the caller never waits longer than reading alone would take.
struct ReadWork {
  std::filesystem::path folder;
  std::vector<std::string> files;
  std::unique_ptr<const KeptCatalogue> kept;
  std::vector<const KeptCatalogue::File*> kept_files;  // per file, its kept record or null
  std::vector<FoundFile> found;
  std::vector<bool> done;  // guarded by mutex
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable one_read;

  FoundFile find(std::size_t i) const {
    const std::filesystem::path path = folder / files[i];
    if (kept_files[i] != nullptr) {
      if (const std::optional<FileStamp> stamp = file_stamp(path)) {
        if (kept->holds(*kept_files[i], *stamp)) {
          if (std::optional<CheckedFile> check = kept->check_of(*kept_files[i])) {
            return FoundFile{stamp, std::move(*check), true};
          }
        }
      }
    }
    return check_now(path);
  }

  // Finds the next piece of files nobody took yet; false when none is left. Files go in
  // pieces, so that threads meet at the lock once a piece, not once a file.
  static constexpr std::size_t kPiece = 16;
  std::size_t pieces() const { return (files.size() + kPiece - 1) / kPiece; }

  bool take_one() {
    const std::size_t piece = next++;
    if (piece >= pieces()) return false;
    const std::size_t first = piece * kPiece;
    const std::size_t end = std::min(first + kPiece, files.size());
    // Each file's place is this thread's alone until it is marked done, under the lock.
    for (std::size_t i = first; i < end; ++i) found[i] = find(i);
    const std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = first; i < end; ++i) done[i] = true;
    one_read.notify_all();
    return true;
  }

  void take_files() {
    while (take_one()) {
    }
  }

  // File i once it is found. While it is still being found by another thread, the caller
  // finds files that nobody took yet instead of waiting.
  FoundFile& take_found(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!done[i]) {
      if (next.load() < pieces()) {
        lock.unlock();
        take_one();
        lock.lock();
      } else {
        one_read.wait(lock, [this, i] { return done[i]; });
      }
    }
    return found[i];
  }
};

// Pairs each file with its kept record: both lists are in file-name order.
void match_kept(ReadWork& work) {
  work.kept_files.assign(work.files.size(), nullptr);
  if (!work.kept) return;
  const std::vector<KeptCatalogue::File>& kept = work.kept->files();
  std::size_t k = 0;
  for (std::size_t i = 0; i < work.files.size() && k < kept.size(); ++i) {
    while (k < kept.size() && kept[k].name < work.files[i]) ++k;
    if (k < kept.size() && kept[k].name == work.files[i]) work.kept_files[i] = &kept[k];
  }
}

std::shared_ptr<ReadWork> start_reading(const std::filesystem::path& data_folder,
                                        const std::vector<std::string>& files) {
  const auto work = std::make_shared<ReadWork>();
  work->folder = recipes_folder(data_folder);
  work->files = files;
  if (!files.empty()) work->kept = KeptCatalogue::read(data_folder);
  match_kept(*work);
  work->found.resize(files.size());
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

// The reason a recipe checked on its own is not used next to the apps before it, or "".
std::string reason_not_used(const Result<Recipe>& alone, const std::vector<Recipe>& list, const TakenNames& taken) {
  if (!alone) return alone.message();
  bool replaces = false;
  if (Outcome conflict = taken.first_conflict(*alone, list, replaces); !conflict) return conflict.message();
  // A built-in id already failed above, so only an earlier added file can have this id.
  if (replaces) return "the id \"" + alone->id + "\" is in another file too.";
  return "";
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
  const RecipeFolder folder = read_recipe_folder(data_folder);
  const std::size_t count = folder.recipe_files.size();
  const std::int64_t started = file_clock_now();
  const std::shared_ptr<ReadWork> work = start_reading(data_folder, folder.recipe_files);
  catalogue.recipes.reserve(catalogue.recipes.size() + count);

  // When every file is the one kept and no other came or went, the checks between the apps
  // give what they gave then, so the kept reasons stand; else they are made again in order.
  bool all_kept = work->kept && work->kept->files().size() == count;
  for (std::size_t i = 0; i < count && all_kept; ++i) all_kept = work->take_found(i).from_kept;
  std::optional<TakenNames> taken;
  if (!all_kept) taken.emplace(catalogue.recipes);

  // What is kept is written again when it would now differ; a file that cannot be read is
  // not kept, so it alone does not make every load write.
  bool changed = !work->kept;
  std::size_t stamped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    FoundFile& found = work->take_found(i);
    CheckedFile& check = found.check;
    if (taken) {
      std::string reason = reason_not_used(check.recipe, catalogue.recipes, *taken);
      if (found.stamp && (!found.from_kept || reason != check.reason_in_catalogue)) changed = true;
      check.reason_in_catalogue = std::move(reason);
    }
    if (found.stamp) ++stamped;
    if (!check.reason_in_catalogue.empty()) {
      catalogue.warnings.push_back("The recipe " + folder.recipe_files[i] + " is not used: " +
                                   check.reason_in_catalogue);
      continue;
    }
    // What is kept again is written from the checks, so they stay whole when it will be.
    Recipe recipe = all_kept ? std::move(check.recipe).value() : *check.recipe;
    // Most added recipes have no source: their file is not even looked for.
    if (folder.lists_source(recipe.id)) recipe.source = recipe_source_by_digest(data_folder, recipe.id, check.digest);
    if (taken) taken->add(recipe, catalogue.recipes.size());
    catalogue.recipes.push_back(std::move(recipe));
  }

  if (work->kept && work->kept->files().size() != stamped) changed = true;
  if (changed && count > 0) {
    std::vector<FileToKeep> keep;
    keep.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const FoundFile& found = work->found[i];
      if (found.stamp) keep.push_back(FileToKeep{folder.recipe_files[i], *found.stamp, &found.check});
    }
    // Only a later load is the slower for a catalogue that cannot be kept.
    (void)keep_catalogue(data_folder, started, keep);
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
