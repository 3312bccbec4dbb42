// Shelves: short lists of recipes on the web, and the list of shelves a user named (the file
// "shelves" in the data folder, one address per line). Reading a shelf checks it completely;
// fetch_shelves fetches every shelf and recipe one after the other. A signed shelf (format 2)
// is checked against its keeper's key, which the file "shelf-keys" keeps with the highest
// list number seen (web/shelf_keys.h); fetch_shelves writes nothing else.
// Callers on any thread; the files are the only state.
#pragma once

#include <cstddef>
#include <cstdint>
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
  std::string sha256 = {};  // format 2: the SHA-256 of the recipe's text the keeper signed; else empty
};

struct Shelf {
  std::string name;
  std::vector<ShelfEntry> entries;  // in file order
  int format = 1;                   // 2: signed, each entry with its digest
};

// The shelf file (format 1 or 2: "shelf", "name", "recipes"), or the first rule it breaks.
Result<Shelf> parse_shelf(std::string_view text, const std::string& address);

// The address up to and including its last "/": the folder the recipes lie in.
std::string shelf_folder(const std::string& address);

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

// Who signed a shelf whose signature holds.
struct ShelfSigner {
  std::string key_id;  // as minisign shows it
  std::uint64_t sequence = 0;
  std::string expires;  // as the signed comment gives it
};

struct ShelfResult {
  std::string address;
  std::optional<std::string> name;     // nothing when the shelf could not be fetched or read
  std::optional<std::string> problem;  // why not
  std::vector<EntryResult> entries;    // empty when the shelf failed
  std::optional<ShelfSigner> signer = std::nullopt;  // a signed shelf whose signature holds
};

struct ShelvesResult {
  std::vector<ShelfResult> shelves;  // one per address, in list order
};

// Fetches each shelf and each recipe on it, checks every recipe against the context's
// catalogue and compares it with an added recipe of the same id. Writes nothing.
ShelvesResult fetch_shelves(const CoreContext& context, const std::vector<std::string>& addresses);

struct AddedShelf {
  std::size_t entries = 0;
  std::optional<ShelfSigner> signer;  // a signed shelf: the key now pinned
};

// Fetches and reads the shelf, then appends its address to the list unless it is there
// already. A signed shelf is checked against the key beside it, or against the key the user
// named (minisign's base64 line), which must then be the shelf's; its key is pinned. Gives
// the shelf's number of entries and its signer, or the message that stopped it.
Result<AddedShelf> add_shelf(const CoreContext& context, const std::string& address,
                             const std::optional<std::string>& named_key = std::nullopt);

// The shelf on the list whose folder holds the recipe address and that lists its file, when
// one is signed: it is fetched and checked as the listing checks it, and the recipe's text
// must be the one its keeper signed. Nothing when no signed shelf lists the address.
struct SignedRecipe {
  std::string shelf_address;
  std::string shelf_name;
  std::string key_id;
  std::string sha256;
};
// The record of a signed recipe kept with its source (catalogue/recipe_store.h):
// "signed {shelf address} {key id} {sha256}".
std::string signed_source_line(const SignedRecipe& recipe);

Result<std::optional<SignedRecipe>> signed_recipe(const CoreContext& context, const std::string& address,
                                                  std::string_view text);

// Takes every copy of the address out of the list (exact comparison), or
// ""{address}" is not among this Velmo's shelves." when there was none.
Outcome forget_shelf(const std::filesystem::path& data_folder, const std::string& address);

}  // namespace velmo
