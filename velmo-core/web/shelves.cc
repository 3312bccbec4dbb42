/*
 * Keeps the user's list of shelves in a file and fetches the shelves with their recipes. Fetching
 * goes from the address through fetch_text and parse_shelf to the entries, and each entry's text
 * is checked against the catalogue and then compared with an added recipe. Failures are stored in
 * the result of the shelf or entry they belong to, so one bad address does not end the whole run.
 * Changes to the list read the file, alter the addresses in memory and write the file anew.
 */
#include "web/shelves.h"

#include <algorithm>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/own_shelf.h"
#include "catalogue/recipe_store.h"
#include "platform/files.h"
#include "web/fetch.h"

namespace velmo {

namespace {

std::filesystem::path shelves_file(const std::filesystem::path& data_folder) { return data_folder / "shelves"; }

bool has_app(const std::vector<Recipe>& recipes, const std::string& id) {
  return std::any_of(recipes.begin(), recipes.end(), [&](const Recipe& r) { return r.id == id; });
}

// An app with the same id was added before: the same text (line ends aside) is the same
// recipe; a text that cannot be read counts as another one.
EntryState compare_with_added(const CoreContext& context, const std::string& id, const std::string& text) {
  // The file is looked up by the recipe's id. A recipe stored under another file name is therefore
  // not found and counts as OtherText, even when its content is equal.
  ReadAttempt added = read_file_if_exists(recipes_folder(context.data_folder) / (id + ".yaml"));
  if (added.status == ReadStatus::Read && crlf_to_lf(added.text) == crlf_to_lf(text)) {
    return EntryState{EntryState::Kind::SameText, {}};
  }
  return EntryState{EntryState::Kind::OtherText, {}};
}

// Each step fills in more of the result, and a failure returns what is there so far: a failed
// fetch leaves neither text nor recipe, a failed check leaves the text alone.
EntryResult fetch_entry(const CoreContext& context, const ShelfEntry& entry) {
  EntryResult result{entry.file, entry.address, std::nullopt, std::nullopt, {}};
  Result<std::string> text = fetch_text(context, entry.address);
  if (!text) {
    result.state = EntryState{EntryState::Kind::Unusable, text.message()};
    return result;
  }
  result.text = *text;
  Result<CheckedRecipe> checked = check_against(*text, context.catalogue.recipes);
  if (!checked) {
    result.state = EntryState{EntryState::Kind::Unusable, checked.message()};
    return result;
  }
  // The id is copied first because the next line moves the recipe out of checked.
  const std::string id = checked->recipe.id;
  result.recipe = std::move(checked->recipe);
  result.state = has_app(context.catalogue.recipes, id) ? compare_with_added(context, id, *result.text)
                                                        : EntryState{EntryState::Kind::New, {}};
  return result;
}

ShelfResult fetch_shelf(const CoreContext& context, const std::string& address) {
  ShelfResult result{address, std::nullopt, std::nullopt, {}};
  Result<std::string> text = fetch_text(context, address);
  if (!text) {
    result.problem = text.message();
    return result;
  }
  Result<Shelf> shelf = parse_shelf(*text, address);
  if (!shelf) {
    result.problem = shelf.message();
    return result;
  }
  // The name is set once the shelf has passed all its rules, so a result holds either a name or a
  // problem.
  result.name = shelf->name;
  for (const ShelfEntry& entry : shelf->entries) result.entries.push_back(fetch_entry(context, entry));
  return result;
}

}  // namespace

std::vector<std::string> read_shelves(const std::filesystem::path& data_folder) {
  Result<std::string> text = read_file(shelves_file(data_folder));
  // This applies when the file cannot be read. An empty file reads well and gives an empty list,
  // so a user who forgot all shelves does not get the own shelf back.
  if (!text) return {own_shelf_address()};
  std::vector<std::string> addresses;
  for (const std::string& line : split_lines(*text)) {
    // Trimming also takes off the "\r" of a file with Windows line ends.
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
  // The folder must exist before the new file can be written into it. The write is skipped when
  // the first step failed, and written then still holds that failure.
  if (written) written = write_file_atomically(shelves_file(data_folder), data_folder / "shelves.new", text);
  if (!written) return fail("The list of shelves could not be written: " + written.message());
  return Outcome::success();
}

ShelvesResult fetch_shelves(const CoreContext& context, const std::vector<std::string>& addresses) {
  ShelvesResult result;
  for (const std::string& address : addresses) result.shelves.push_back(fetch_shelf(context, address));
  return result;
}

// Fetching and parsing come before the list is touched, so an address that gives no valid shelf is
// not stored. The fetch also applies the address check that read_shelves uses later to filter
// lines.
Result<std::size_t> add_shelf(const CoreContext& context, const std::string& address) {
  Result<std::string> text = fetch_text(context, address);
  if (!text) return text.failure();
  Result<Shelf> shelf = parse_shelf(*text, address);
  if (!shelf) return shelf.failure();

  std::vector<std::string> addresses = read_shelves(context.data_folder);
  // An address already in the list skips the limit, so adding it again succeeds even with 10
  // shelves.
  if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
    if (addresses.size() >= kMaxShelves) {
      return fail("This Velmo remembers 10 shelves. Take one out first: velmo shelf forget <address>");
    }
    addresses.push_back(address);
    // The file is rewritten from the addresses read_shelves gave: notes and blank lines do not
    // survive, and the own shelf is written out when there was no file before.
    if (Outcome written = write_shelves(context.data_folder, addresses); !written) return written.failure();
  }
  return shelf->entries.size();
}

Outcome forget_shelf(const std::filesystem::path& data_folder, const std::string& address) {
  std::vector<std::string> addresses = read_shelves(data_folder);
  // The remove moves the other addresses to the front in their order and returns the new end; if
  // that is the old end, nothing matched. The erase then cuts off the rest.
  const auto kept_end = std::remove(addresses.begin(), addresses.end(), address);
  if (kept_end == addresses.end()) return fail("\"" + address + "\" is not among this Velmo's shelves.");
  addresses.erase(kept_end, addresses.end());
  return write_shelves(data_folder, addresses);
}

}  // namespace velmo
