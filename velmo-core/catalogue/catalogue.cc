#include "catalogue/catalogue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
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

// One added recipe file as this load found it: its kept check, when that still holds, else
// its check on its own made now. A file that could not be looked at or read has no stamp to
// keep: its reason says what the system said, and the next load tries it again.
// Small, since a large folder has thousands: a check is made only where it is needed.
struct FoundFile {
  std::optional<FileStamp> stamp;
  const KeptCatalogue::File* kept = nullptr;  // read back only as far as the load needs
  std::unique_ptr<CheckedFile> check;         // when kept is null, or read back in whole
};

FoundFile check_now(const std::filesystem::path& path) {
  FoundFile found;
  found.check = std::make_unique<CheckedFile>();
  // Looked at before it is read: a change while it is read then shows as a new time.
  found.stamp = file_stamp(path);
  Result<std::string> text = read_recipe_file(path);
  if (!text) {
    found.stamp.reset();
    found.check->recipe = text.failure();
    return found;
  }
  found.check->digest = recipe_digest(*text);
  found.check->recipe = checked_alone(*text);
  return found;
}

// Checking a file costs far more than starting a thread, so a few files to check are shared
// with helper threads; looking at a file costs about a thousandth of that, so only a large
// folder's files are looked at side by side.
constexpr std::size_t kChecksForThreads = 32;
constexpr std::size_t kLooksForThreads = 1024;
constexpr unsigned kMostThreads = 8;

// Runs one piece of work for each index below a count, on this thread and on helper threads
// where it is worth them. The helpers own it with the caller and are not waited for: one that a
// busy machine starts late finds nothing left and ends, so the caller never waits longer than
// working alone would take. The work is never called once every piece is done (finish), so it
// may refer to what the caller holds until then.
class SideBySide {
 public:
  static std::shared_ptr<SideBySide> start(std::size_t count, std::size_t worth_threads,
                                           std::function<void(std::size_t)> work) {
    const auto shared = std::make_shared<SideBySide>(count, std::move(work));
    if (count >= worth_threads) {
      const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
      try {
        for (unsigned helper = 1; helper < threads && helper < shared->pieces_; ++helper) {
          std::thread([shared] {
            while (shared->take_one()) {
            }
          }).detach();
        }
      } catch (const std::system_error&) {
        // Without more threads the caller does what is left.
      }
    }
    return shared;
  }

  static void run(std::size_t count, std::size_t worth_threads, std::function<void(std::size_t)> work) {
    start(count, worth_threads, std::move(work))->finish();
  }

  SideBySide(std::size_t count, std::function<void(std::size_t)> work)
      : count_(count), pieces_((count + kPiece - 1) / kPiece), work_(std::move(work)), piece_done_(pieces_, false) {}

  // Returns once the work of this index is done: what it made may then be used. Meanwhile
  // this thread does the pieces nobody took yet, instead of waiting.
  void wait_for(std::size_t index) {
    const std::size_t piece = index / kPiece;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!piece_done_[piece]) {
      if (next_.load() < pieces_) {
        lock.unlock();
        take_one();
        lock.lock();
      } else {
        one_done_.wait(lock, [this, piece] { return piece_done_[piece]; });
      }
    }
  }

  void finish() {
    while (take_one()) {
    }
    std::unique_lock<std::mutex> lock(mutex_);
    one_done_.wait(lock, [this] { return done_ == pieces_; });
  }

 private:
  // Indexes go in pieces, so that threads meet at the lock once a piece, not once an index.
  static constexpr std::size_t kPiece = 16;

  bool take_one() {
    const std::size_t piece = next_++;
    if (piece >= pieces_) return false;
    const std::size_t end = std::min((piece + 1) * kPiece, count_);
    for (std::size_t i = piece * kPiece; i < end; ++i) work_(i);
    const std::lock_guard<std::mutex> lock(mutex_);
    piece_done_[piece] = true;
    ++done_;
    one_done_.notify_all();
    return true;
  }

  const std::size_t count_;
  const std::size_t pieces_;
  const std::function<void(std::size_t)> work_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable one_done_;
  std::vector<bool> piece_done_;  // guarded by mutex_
  std::size_t done_ = 0;          // guarded by mutex_
};

// Pairs each file with its kept record: both lists are in file-name order.
std::vector<const KeptCatalogue::File*> match_kept(const std::vector<std::string>& files, const KeptCatalogue* kept) {
  std::vector<const KeptCatalogue::File*> matched(files.size(), nullptr);
  if (kept == nullptr) return matched;
  const std::vector<KeptCatalogue::File>& records = kept->files();
  std::size_t k = 0;
  for (std::size_t i = 0; i < files.size() && k < records.size(); ++i) {
    while (k < records.size() && records[k].name < files[i]) ++k;
    if (k < records.size() && records[k].name == files[i]) matched[i] = &records[k];
  }
  return matched;
}

// Every file of a load: each one with a kept record is looked at first, and those whose kept
// check no longer holds, with those that have none, are then checked while the caller takes
// the files in order (take), so that the checks between the apps, which follow file order,
// run beside the checks of the files after them. While helper threads look at the files,
// this thread does what the caller gives it to do meanwhile, which must not touch the files.
class FoundFiles {
 public:
  FoundFiles(const std::filesystem::path& folder, const std::vector<std::string>& files, const KeptCatalogue* kept,
             const std::function<void()>& meanwhile = {})
      : found_(files.size()), checked_now_(files.size(), false) {
    const std::vector<const KeptCatalogue::File*> records = match_kept(files, kept);
    const FolderStamps stamps(folder);
    const std::shared_ptr<SideBySide> looks = SideBySide::start(files.size(), kLooksForThreads, [&](std::size_t i) {
      if (records[i] != nullptr) found_[i].stamp = stamps.of(files[i]);
    });
    if (meanwhile) {
      try {
        meanwhile();
      } catch (...) {
        // The helpers refer to what this frame holds.
        looks->finish();
        throw;
      }
    }
    looks->finish();
    std::vector<std::size_t> to_check;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (records[i] != nullptr && found_[i].stamp && kept->holds(*records[i], *found_[i].stamp)) {
        found_[i].kept = records[i];
      } else {
        to_check.push_back(i);
        checked_now_[i] = true;
      }
    }
    check_of_file_.assign(files.size(), 0);
    for (std::size_t j = 0; j < to_check.size(); ++j) check_of_file_[to_check[j]] = j;
    any_checked_now_ = !to_check.empty();
    // Each file's place is one thread's alone until its piece is done.
    FoundFile* const found = found_.data();
    checks_ = SideBySide::start(to_check.size(), kChecksForThreads,
                                [found, to_check, folder, &files](std::size_t j) {
                                  found[to_check[j]] = check_now(folder / files[to_check[j]]);
                                });
  }
  ~FoundFiles() { checks_->finish(); }
  FoundFiles(const FoundFiles&) = delete;
  FoundFiles& operator=(const FoundFiles&) = delete;

  // Whether every file's kept check holds.
  bool all_kept() const { return !any_checked_now_; }
  bool checked_now(std::size_t i) const { return checked_now_[i]; }

  FoundFile& take(std::size_t i) {
    if (checked_now_[i]) checks_->wait_for(check_of_file_[i]);
    return found_[i];
  }

 private:
  std::vector<FoundFile> found_;
  std::vector<bool> checked_now_;
  std::vector<std::size_t> check_of_file_;
  bool any_checked_now_ = false;
  std::shared_ptr<SideBySide> checks_;
};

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

namespace {

// How much a load takes of what is kept. For a listing, the kept index in place of a listing
// of the folder, where the folder is as a listing saw it then (KeptCatalogue::lists_folder):
// it then holds those files and no other, since whatever adds, removes or renames an entry
// gives the folder another stamp. An edit of a file in place does not; that is why each
// file is still looked at. Else the kept checks of the files that are as they were; else
// none.
enum class KeptUse { InPlaceOfListing, Checks, None };

// Once every file was found as kept: notes that the folder holds them (note_folder), unless
// the kept index already listed it or it changed too lately for its stamp to tell.
void note_folder_if_worth(const std::filesystem::path& data_folder, const KeptCatalogue& kept,
                          const std::optional<FolderStamp>& folder_then, bool listed_by_kept, std::int64_t started) {
  if (folder_then && !listed_by_kept && changed_clearly_before(folder_then->modified, started)) {
    // Only a later listing is the slower for a note that cannot be made.
    (void)kept.note_folder(data_folder, *folder_then);
  }
}

// The catalogue, or nothing when what was kept could not be used as far as this load takes
// it: a record that cannot be read back, or a folder listed by the kept index in which a file
// changed. The load then starts over, taking less.
std::optional<Catalogue> load(const std::filesystem::path& data_folder, CatalogueUse use, KeptUse kept_use) {
  Catalogue catalogue;
  const Result<std::vector<Recipe>>& builtin = builtin_recipes_checked();
  // Added recipes are checked against the built-in ones, so without them none is taken.
  if (!builtin) {
    catalogue.warnings.push_back(builtin.message());
    return catalogue;
  }
  catalogue.recipes = *builtin;
  // Before the folder is looked at: what changes after this moment has a later time.
  const std::int64_t started = file_clock_now();
  // A listing whose files are all as kept needs no file's whole check.
  const bool listing = use == CatalogueUse::Listing;
  const KeptCatalogue::Part part = listing ? KeptCatalogue::Part::Index : KeptCatalogue::Part::Whole;
  const std::optional<FolderStamp> folder_then =
      listing && kept_use != KeptUse::None ? folder_stamp(recipes_folder(data_folder)) : std::nullopt;
  std::unique_ptr<KeptCatalogue> kept;
  if (folder_then) kept = KeptCatalogue::read(data_folder, part);
  const bool listed_by_kept = kept_use == KeptUse::InPlaceOfListing && kept && kept->lists_folder(*folder_then);
  RecipeFolder folder;
  if (listed_by_kept) {
    folder.recipe_files.reserve(kept->files().size());
    for (const KeptCatalogue::File& file : kept->files()) folder.recipe_files.emplace_back(file.name);
  } else {
    folder = read_recipe_folder(data_folder);
    if (folder.recipe_files.empty() || kept_use == KeptUse::None) {
      kept.reset();
    } else if (!kept) {
      kept = KeptCatalogue::read(data_folder, part);
    }
  }
  const std::vector<std::string>& files = folder.recipe_files;
  const std::size_t count = files.size();
  const std::size_t builtin_count = catalogue.recipes.size();
  catalogue.recipes.reserve(builtin_count + count);

  // When every file is the one kept and no other came or went, the checks between the apps
  // give what they gave then, so the kept reasons stand and each used recipe is read back only
  // as far as the caller needs; else the checks are made again in order, from whole recipes.
  // For a listing, that reading back costs about as much as looking at the files, so it is
  // done while they are looked at, in the kept order, and undone when one of them changed.
  const bool same_count = kept && kept->files().size() == count;
  bool listings_read = true;
  const auto read_listings = [&catalogue, &kept, &files, &listings_read] {
    const std::vector<KeptCatalogue::File>& records = kept->files();
    for (std::size_t i = 0; i < records.size() && listings_read; ++i) {
      const KeptCatalogue::File& record = records[i];
      if (!record.reason_in_catalogue.empty()) {
        catalogue.warnings.push_back("The recipe " + files[i] + " is not used: " +
                                     std::string(record.reason_in_catalogue));
      } else {
        listings_read = KeptCatalogue::listing_of(record, catalogue.recipes.emplace_back());
      }
    }
  };
  const bool listings_ahead = listing && same_count;
  FoundFiles found(recipes_folder(data_folder), files, kept.get(),
                   listings_ahead ? std::function<void()>(read_listings) : std::function<void()>());
  if (listings_ahead) {
    bool each_as_kept = found.all_kept();
    for (std::size_t i = 0; i < count && each_as_kept; ++i) each_as_kept = found.take(i).kept == &kept->files()[i];
    if (each_as_kept) {
      if (!listings_read) return std::nullopt;
      note_folder_if_worth(data_folder, *kept, folder_then, listed_by_kept, started);
      return catalogue;
    }
    catalogue.recipes.erase(catalogue.recipes.begin() + static_cast<std::ptrdiff_t>(builtin_count),
                            catalogue.recipes.end());
    catalogue.warnings.clear();
  }

  if (same_count && found.all_kept()) {
    for (std::size_t i = 0; i < count; ++i) {
      const KeptCatalogue::File& record = *found.take(i).kept;
      if (!record.reason_in_catalogue.empty()) {
        catalogue.warnings.push_back("The recipe " + files[i] + " is not used: " +
                                     std::string(record.reason_in_catalogue));
        continue;
      }
      if (listing) {
        if (!KeptCatalogue::listing_of(record, catalogue.recipes.emplace_back())) return std::nullopt;
        continue;
      }
      std::optional<CheckedFile> check = KeptCatalogue::check_of(record);
      if (!check || !check->recipe) return std::nullopt;
      Recipe recipe = std::move(check->recipe).value();
      // Most added recipes have no source: their file is not even looked for.
      if (folder.lists_source(recipe.id)) {
        recipe.source = recipe_source_by_digest(data_folder, recipe.id, check->digest);
      }
      catalogue.recipes.push_back(std::move(recipe));
    }
    note_folder_if_worth(data_folder, *kept, folder_then, listed_by_kept, started);
    return catalogue;
  }
  if (listed_by_kept) return std::nullopt;

  // Read back while the files that changed are checked.
  if (kept && !kept->read_checks(data_folder)) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    if (found.checked_now(i)) continue;
    FoundFile& file = found.take(i);
    std::optional<CheckedFile> check = KeptCatalogue::check_of(*file.kept);
    if (!check) return std::nullopt;
    file.check = std::make_unique<CheckedFile>(std::move(*check));
  }
  TakenNames taken(catalogue.recipes);
  // What is kept is written again when it would now differ; a file that cannot be read is
  // not kept, so it alone does not make every load write.
  bool changed = !kept;
  std::size_t stamped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    FoundFile& file = found.take(i);
    CheckedFile& check = *file.check;
    std::string reason = reason_not_used(check.recipe, catalogue.recipes, taken);
    if (file.stamp && (file.kept == nullptr || reason != check.reason_in_catalogue)) changed = true;
    check.reason_in_catalogue = std::move(reason);
    if (file.stamp) ++stamped;
    if (!check.reason_in_catalogue.empty()) {
      catalogue.warnings.push_back("The recipe " + files[i] + " is not used: " + check.reason_in_catalogue);
      continue;
    }
    // What is kept again is written from the checks, so they stay whole.
    Recipe recipe = *check.recipe;
    if (folder.lists_source(recipe.id)) recipe.source = recipe_source_by_digest(data_folder, recipe.id, check.digest);
    taken.add(recipe, catalogue.recipes.size());
    catalogue.recipes.push_back(std::move(recipe));
  }

  if (kept && kept->files().size() != stamped) changed = true;
  if (changed && count > 0) {
    std::vector<FileToKeep> keep;
    keep.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const FoundFile& file = found.take(i);
      if (!file.stamp) continue;
      keep.push_back(FileToKeep{files[i], *file.stamp, file.check->reason_in_catalogue, file.kept,
                                file.kept == nullptr ? file.check.get() : nullptr});
    }
    // Only a later load is the slower for a catalogue that cannot be kept.
    (void)keep_catalogue(data_folder, started, keep);
  }
  return catalogue;
}

}  // namespace

Catalogue load_catalogue(const std::filesystem::path& data_folder, CatalogueUse use) {
  if (use == CatalogueUse::Listing) {
    if (std::optional<Catalogue> catalogue = load(data_folder, use, KeptUse::InPlaceOfListing)) {
      return std::move(*catalogue);
    }
  }
  if (std::optional<Catalogue> catalogue = load(data_folder, use, KeptUse::Checks)) return std::move(*catalogue);
  return std::move(*load(data_folder, use, KeptUse::None));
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
