// Shelves: short lists of recipes on the web, and the list of shelves a user named (the file
// "shelves" in the data folder, one address per line). Reading a shelf checks it completely;
// fetch_shelves fetches every shelf and recipe one after the other and writes nothing.
// Callers on any thread; the file is the only state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/context.h"
#include "recipe/recipe.h"

namespace velmo {

inline constexpr std::size_t kMaxShelves = 10;

struct ShelfEntry {
  std::string file;     // as listed
  std::string address;  // the shelf's address up to its last "/", then file
};

struct Shelf {
  std::string name;
  std::vector<ShelfEntry> entries;  // in file order
};

// The shelf file (format 1: "shelf", "name", "recipes"), or the first rule it breaks.
Result<Shelf> parse_shelf(std::string_view text, const std::string& address);

// The named shelves in the order they were added. Without a readable file: the own shelf
// alone. Lines that are not fetchable addresses are skipped.
std::vector<std::string> read_shelves(const std::filesystem::path& data_folder);

// Replaces the file as a whole (creating the data folder), or "The list of shelves could
// not be written: {error}" with the old file left in place.
Outcome write_shelves(const std::filesystem::path& data_folder, const std::vector<std::string>& addresses);

struct EntryState {
  enum class Kind { New, SameText, OtherText, Unusable };
  Kind kind = Kind::New;
  std::string message;  // Unusable only
};

struct EntryResult {
  std::string file;
  std::string address;
  std::optional<std::string> text;  // nothing when the fetch failed
  std::optional<Recipe> recipe;     // nothing when the fetch or the check failed
  EntryState state;
};

struct ShelfResult {
  std::string address;
  std::optional<std::string> name;     // nothing when the shelf could not be fetched or read
  std::optional<std::string> problem;  // why not
  std::vector<EntryResult> entries;    // empty when the shelf failed
};

struct ShelvesResult {
  std::vector<ShelfResult> shelves;  // one per address, in list order
};

// Fetches each shelf and each recipe on it, checks every recipe against the context's
// catalogue and compares it with an added recipe of the same id. Writes nothing.
ShelvesResult fetch_shelves(const CoreContext& context, const std::vector<std::string>& addresses);

// Fetches and reads the shelf, then appends its address to the list unless it is there
// already. Gives the shelf's number of entries, or the message that stopped it.
Result<std::size_t> add_shelf(const CoreContext& context, const std::string& address);

// Takes every copy of the address out of the list (exact comparison), or
// ""{address}" is not among this Velmo's shelves." when there was none.
Outcome forget_shelf(const std::filesystem::path& data_folder, const std::string& address);

}  // namespace velmo
