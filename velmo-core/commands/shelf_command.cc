// velmo shelf | shelf add <address> | shelf forget <address>. The dispatcher has checked the
// words already: two words, or a second word other than "add" and "forget", never arrive.
#include <algorithm>
#include <optional>

#include "catalogue/own_shelf.h"
#include "commands/command_handlers.h"
#include "web/fetch.h"
#include "web/shelves.h"

namespace velmo {

namespace {

// An entry without a recipe can only be named by its file. Otherwise the id is padded to 12
// characters plus a space, so "tool" puts the name in column 14. The size check matters because
// resize would cut a longer id short.
std::string entry_label(const EntryResult& entry) {
  if (!entry.recipe) return entry.file;
  std::string label = entry.recipe->id;
  if (label.size() < 12) label.resize(12, ' ');
  return label + " " + entry.recipe->name;
}

// Gives two lines without a final line break, as write_line ends them. The second says what the
// user can do with the entry, or why it cannot be used.
std::string entry_lines(const EntryResult& entry) {
  const std::string head = "  " + entry_label(entry) + "\n      ";
  switch (entry.state.kind) {
    case EntryState::Kind::New: return head + "velmo add " + entry.address;
    case EntryState::Kind::SameText: return head + "on this Velmo";
    case EntryState::Kind::OtherText:
      return head + "on this Velmo with another text; the shelf's one: velmo add " + entry.address;
    case EntryState::Kind::Unusable: return head + "not usable here: " + entry.state.message;
  }
  // Reached only for a kind that the switch does not handle.
  return head;
}

void write_shelf(const CoreContext& context, const ShelfResult& shelf) {
  // A missing name marks a shelf that could not be read; its address stands in for the name and
  // the problem replaces the entries.
  if (!shelf.name) {
    write_line(context, shelf.address + "\n  " + shelf.problem.value_or(""));
    return;
  }
  write_line(context, *shelf.name + "  (" + shelf.address + ")");
  if (shelf.signer) {
    write_line(context, "  signed with its keeper's key " + shelf.signer->key_id + " (list number " +
                            std::to_string(shelf.signer->sequence) + ", good until " + shelf.signer->expires + ")");
  }
  for (const EntryResult& entry : shelf.entries) write_line(context, entry_lines(entry));
}

// Who stands behind what was listed: the maker's shelf is reviewed, any other is not.
void write_origins(const CoreContext& context, const std::vector<std::string>& addresses) {
  const std::string& own = own_shelf_address();
  write_line(context, "");
  // Goes by the addresses asked for, not by what was fetched, so a shelf that failed to load still
  // gets its sentence. Both sentences can appear in one listing.
  if (std::find(addresses.begin(), addresses.end(), own) != addresses.end()) {
    write_line(context, "The Velmo's own shelf (" + https_host(own) +
                            "): the Velmo team tries every recipe before it is put there.");
  }
  if (std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) { return a != own; })) {
    write_line(context,
               "A shelf other than the Velmo's own is kept by whoever gave you its address; the Velmo team "
               "did not review what is on it.");
  }
  write_line(context, "\"velmo check <address>\" shows what a recipe would run before you add it.");
}

// A shelf that cannot be fetched or read is reported in its place in the listing and does not make
// the command fail.
Outcome list_shelves(CoreContext& context) {
  const std::vector<std::string> addresses = read_shelves(context.data_folder);
  if (addresses.empty()) {
    write_line(context,
               "No shelf is named yet. A shelf is a list of recipes on the web, for example one of a course. "
               "Name one with: velmo shelf add <address>");
    return Outcome::success();
  }
  // Every fetch is done before the first line is written.
  const ShelvesResult result = fetch_shelves(context, addresses);
  for (std::size_t i = 0; i < result.shelves.size(); ++i) {
    if (i > 0) write_line(context, "");
    write_shelf(context, result.shelves[i]);
  }
  write_origins(context, addresses);
  return Outcome::success();
}

// Whatever add_shelf refuses is passed on unchanged, before anything is written. The count comes
// from the shelf just fetched, so it is current even for one that was already known.
Outcome name_shelf(CoreContext& context, const std::string& address, const std::optional<std::string>& key) {
  Result<AddedShelf> added = add_shelf(context, address, key);
  if (!added) return added.failure();
  const std::size_t count = added->entries;
  write_line(context, "\"" + address + "\" is among your shelves now, with " + std::to_string(count) +
                          (count == 1 ? " recipe" : " recipes") + ". See them with: velmo shelf");
  if (added->signer) {
    write_line(context, "Its keeper signs it with the key " + added->signer->key_id +
                            ". This Velmo keeps that key and refuses a list it did not sign.");
  }
  return Outcome::success();
}

Outcome take_out_shelf(CoreContext& context, const std::string& address) {
  // An address that is not in the list is a failure, so the confirmation is written only after a
  // shelf was really taken out.
  if (Outcome forgotten = forget_shelf(context.data_folder, address); !forgotten) return forgotten;
  write_line(context, "The shelf is out of the list. Apps added from it stay.");
  return Outcome::success();
}

}  // namespace

// Because two words never arrive, fewer than three means plain "shelf". The same promise makes
// "forget" the one word left after "add", and makes words[2] present for both.
Outcome shelf(CoreContext& context, const Words& words) {
  if (words.size() < 3) return list_shelves(context);
  if (words[1] == "add") {
    if (words.size() >= 4 && words[3] == "--key") {
      // With a key there are exactly five words: shelf, add, address, --key, key. A "--key" with
      // nothing after it has four and gets the usage line.
      if (words.size() != 5) return fail("Usage: velmo shelf add <address> --key <public key>");
      return name_shelf(context, words[2], words[4]);
    }
    return name_shelf(context, words[2], std::nullopt);
  }
  return take_out_shelf(context, words[2]);
}

}  // namespace velmo
