/*
 * Fetches shelves and the recipes on them, sorts each recipe by how it stands to the catalogue,
 * and keeps the list of shelves in one text file. Listing, adding and the lookup of a signed
 * recipe all go through read_checked_shelf, which turns an address into a parsed list and, for
 * format 2, a checked signature. Nothing stays in memory between calls: the list, the pins and the
 * added recipes are read from the data folder. A ShelfPin pointer comes from the vector of pins
 * its caller has read, so that vector has to outlive it.
 */
#include "web/shelves.h"

#include <algorithm>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/own_shelf.h"
#include "catalogue/recipe_store.h"
#include "base/sha256.h"
#include "platform/files.h"
#include "web/fetch.h"
#include "web/shelf_keys.h"
#include "web/shelf_trust.h"

namespace velmo {

namespace {

std::filesystem::path shelves_file(const std::filesystem::path& data_folder) { return data_folder / "shelves"; }

bool has_app(const std::vector<Recipe>& recipes, const std::string& id) {
  return std::any_of(recipes.begin(), recipes.end(), [&](const Recipe& r) { return r.id == id; });
}

// An app with the same id was added before: the same text (line ends aside) is the same
// recipe; a text that cannot be read counts as another one.
EntryState compare_with_added(const CoreContext& context, const std::string& id, const std::string& text) {
  // The file is looked up by id, not by the name the shelf uses. An added recipe with the id
  // "kept" that lies in mine.yaml is not found at kept.yaml and ends as OtherText.
  ReadAttempt added = read_file_if_exists(recipes_folder(context.data_folder) / (id + ".yaml"));
  if (added.status == ReadStatus::Read && crlf_to_lf(added.text) == crlf_to_lf(text)) {
    return EntryState{EntryState::Kind::SameText, {}};
  }
  return EntryState{EntryState::Kind::OtherText, {}};
}

EntryResult fetch_entry(const CoreContext& context, const ShelfEntry& entry) {
  // File and address are set first so that an early return still says which entry it is about. The
  // state starts as New, so each failing step has to set Unusable before it returns.
  EntryResult result{entry.file, entry.address, std::nullopt, std::nullopt, {}};
  Result<std::string> text = fetch_text(context, entry.address);
  if (!text) {
    result.state = EntryState{EntryState::Kind::Unusable, text.message()};
    return result;
  }
  // Kept before the checks below: an entry that fails them has its text but no recipe.
  result.text = *text;
  // Entries of format 1 have an empty digest and skip this. Line ends count here, unlike in
  // compare_with_added, because the digest covers the exact text.
  if (!entry.sha256.empty() && sha256_hex(*text) != entry.sha256) {
    result.state = EntryState{EntryState::Kind::Unusable,
                              "Its text is not the one the shelf's keeper signed: its SHA-256 differs from the "
                              "shelf's entry."};
    return result;
  }
  Result<CheckedRecipe> checked = check_against(*text, context.catalogue.recipes);
  if (!checked) {
    result.state = EntryState{EntryState::Kind::Unusable, checked.message()};
    return result;
  }
  // Copied because the recipe is moved away on the next line while the id is still needed to find
  // the state.
  const std::string id = checked->recipe.id;
  result.recipe = std::move(checked->recipe);
  result.state = has_app(context.catalogue.recipes, id) ? compare_with_added(context, id, *result.text)
                                                        : EntryState{EntryState::Kind::New, {}};
  return result;
}

// The shelf read, and for a signed one its signature checked. A shelf that a pinned key
// protects must come signed by that key.
struct ReadShelf {
  Shelf shelf;
  std::optional<ShelfCheck> check;
};

// The format comes from the fetched text, not from the pin. A pinned shelf that now says "shelf:
// 1" would otherwise be accepted without its key, so the pin and the named key are both looked at
// before an unsigned list is returned.
Result<ReadShelf> read_checked_shelf(const CoreContext& context, const std::string& address, const ShelfPin* pin,
                                     const std::optional<MinisignKey>& named_key) {
  Result<std::string> text = fetch_text(context, address);
  if (!text) return text.failure();
  Result<Shelf> shelf = parse_shelf(*text, address);
  if (!shelf) return shelf.failure();
  if (shelf->format == 1) {
    if (pin != nullptr) return fail(unsigned_where_pinned());
    if (named_key) return fail("The shelf is not signed, so it cannot be checked against the key you named.");
    return ReadShelf{std::move(*shelf), std::nullopt};
  }
  // The signature is checked over the text as fetched, not over the parsed shelf.
  Result<ShelfCheck> check = check_shelf_signature(context, address, *text, pin, named_key);
  if (!check) return check.failure();
  return ReadShelf{std::move(*shelf), std::move(*check)};
}

// A higher list number is kept so that an older list is refused later; a key first seen in
// the listing is pinned there. A file that cannot be written only loses that memory.
void remember(const CoreContext& context, const ShelfPin* pin, const std::optional<ShelfCheck>& check) {
  // An unsigned shelf has nothing to keep, and an unchanged number saves the write: pinned at 7, a
  // list numbered 7 writes nothing and one numbered 8 does.
  if (!check || (pin != nullptr && pin->sequence == check->pin.sequence)) return;
  (void)keep_pin(context.data_folder, check->pin);
}

ShelfResult fetch_shelf(const CoreContext& context, const std::string& address, const std::vector<ShelfPin>& pins) {
  ShelfResult result{address, std::nullopt, std::nullopt, {}, std::nullopt};
  const ShelfPin* pin = find_pin(pins, address);
  // No key can be named in a listing, so the pin decides, or without one the key beside the shelf.
  Result<ReadShelf> read = read_checked_shelf(context, address, pin, std::nullopt);
  if (!read) {
    result.problem = read.message();
    return result;
  }
  // Done before the recipes are fetched, so the list number is kept even when they fail.
  remember(context, pin, read->check);
  result.name = read->shelf.name;
  if (read->check) result.signer = read->check->signer;
  for (const ShelfEntry& entry : read->shelf.entries) result.entries.push_back(fetch_entry(context, entry));
  return result;
}

}  // namespace

std::vector<std::string> read_shelves(const std::filesystem::path& data_folder) {
  Result<std::string> text = read_file(shelves_file(data_folder));
  // Only a failed read gives the own shelf. An empty file gives an empty list, so the own shelf
  // does not come back once it was forgotten.
  if (!text) return {own_shelf_address()};
  std::vector<std::string> addresses;
  for (const std::string& line : split_lines(*text)) {
    // add_shelf and forget_shelf write back just the addresses returned here, so notes in the file
    // do not survive them.
    const std::string address(trim(line));
    // Blank lines and notes are not addresses; they are skipped, not refused.
    if (check_fetch_address(address)) addresses.push_back(address);
  }
  return addresses;
}

Outcome write_shelves(const std::filesystem::path& data_folder, const std::vector<std::string>& addresses) {
  std::string text;
  for (const std::string& address : addresses) text += address + "\n";
  Outcome written = create_private_folders(data_folder);
  // The new text goes to "shelves.new" first, in the same folder, so that it can take the old
  // list's place in one step.
  if (written) written = write_file_atomically(shelves_file(data_folder), data_folder / "shelves.new", text);
  if (!written) return fail("The list of shelves could not be written: " + written.message());
  return Outcome::success();
}

ShelvesResult fetch_shelves(const CoreContext& context, const std::vector<std::string>& addresses) {
  ShelvesResult result;
  // Read once for the whole run: a pin that remember writes for one shelf is not seen by the
  // shelves after it.
  const std::vector<ShelfPin> pins = read_shelf_pins(context.data_folder);
  for (const std::string& address : addresses) result.shelves.push_back(fetch_shelf(context, address, pins));
  return result;
}

Result<AddedShelf> add_shelf(const CoreContext& context, const std::string& address,
                             const std::optional<std::string>& named_key) {
  // The named key is read before anything is fetched, so a mistyped one costs no request.
  std::optional<MinisignKey> key;
  if (named_key) {
    Result<MinisignKey> named = read_minisign_key(*named_key);
    if (!named) {
      return fail("\"" + *named_key +
                  "\" is not a minisign public key (minisign prints one as a line that starts with \"RW\").");
    }
    key = *named;
  }
  const std::vector<ShelfPin> pins = read_shelf_pins(context.data_folder);
  const ShelfPin* pin = find_pin(pins, address);
  // Comes before either file is written: a shelf that fails its check changes neither the pins nor
  // the list.
  Result<ReadShelf> read = read_checked_shelf(context, address, pin, key);
  if (!read) return read.failure();

  std::vector<std::string> addresses = read_shelves(context.data_folder);
  const bool listed = std::find(addresses.begin(), addresses.end(), address) != addresses.end();
  // Only a new address counts against the limit, so one of ten listed shelves can be added again
  // to renew its pin. Checked before the pin is kept, so a refusal leaves no pin behind.
  if (!listed && addresses.size() >= kMaxShelves) {
    return fail("This Velmo remembers 10 shelves. Take one out first: velmo shelf forget <address>");
  }
  // The key first, so that a shelf on the list is never without the key it was added with.
  if (read->check) {
    // Unlike in remember, a pin that cannot be written stops the work here.
    if (Outcome kept = keep_pin(context.data_folder, read->check->pin); !kept) return kept.failure();
  }
  if (!listed) {
    addresses.push_back(address);
    if (Outcome written = write_shelves(context.data_folder, addresses); !written) return written.failure();
  }
  AddedShelf added{read->shelf.entries.size(), std::nullopt};
  if (read->check) added.signer = read->check->signer;
  return added;
}

std::string signed_source_line(const SignedRecipe& recipe) {
  return "signed " + recipe.shelf_address + " " + recipe.key_id + " " + recipe.sha256;
}

Result<std::optional<SignedRecipe>> signed_recipe(const CoreContext& context, const std::string& address,
                                                  std::string_view text) {
  const std::vector<ShelfPin> pins = read_shelf_pins(context.data_folder);
  const std::string folder = shelf_folder(address);
  const std::string file = address.substr(folder.size());
  for (const std::string& shelf_address : read_shelves(context.data_folder)) {
    const ShelfPin* pin = find_pin(pins, shelf_address);
    // Both tests need no network, so only pinned shelves in the recipe's own folder are fetched.
    if (pin == nullptr || shelf_folder(shelf_address) != folder) continue;
    Result<ReadShelf> read = read_checked_shelf(context, shelf_address, pin, std::nullopt);
    // A failed check ends the search with an error. Going on could end in the empty result below,
    // which says that no signed shelf lists the recipe.
    if (!read) return fail("It lies beside the signed shelf " + shelf_address + ", which does not check out now:\n  " + read.message());
    for (const ShelfEntry& entry : read->shelf.entries) {
      if (entry.file != file) continue;
      const std::string digest = sha256_hex(text);
      if (digest != entry.sha256) {
        return fail("Its text is not the one the keeper of the shelf \"" + read->shelf.name +
                    "\" signed: its SHA-256 differs from the shelf's entry.");
      }
      remember(context, pin, read->check);
      // The check has a value here: with a pin, read_checked_shelf refuses format 1, the one case
      // that returns without it.
      return std::optional<SignedRecipe>(SignedRecipe{shelf_address, read->shelf.name, read->check->signer.key_id, digest});
    }
  }
  return std::optional<SignedRecipe>();
}

Outcome forget_shelf(const std::filesystem::path& data_folder, const std::string& address) {
  std::vector<std::string> addresses = read_shelves(data_folder);
  // std::remove moves the kept addresses to the front and returns their end; if that is still the
  // vector's end, nothing matched.
  const auto kept_end = std::remove(addresses.begin(), addresses.end(), address);
  if (kept_end == addresses.end()) return fail("\"" + address + "\" is not among this Velmo's shelves.");
  addresses.erase(kept_end, addresses.end());
  // The list goes first, the reverse of add_shelf: if the second write fails, a pin without a
  // shelf is left, not a listed shelf without its pin.
  if (Outcome written = write_shelves(data_folder, addresses); !written) return written;
  // Added again later, the shelf is trusted anew: its key is asked for again.
  return drop_pin(data_folder, address);
}

}  // namespace velmo
