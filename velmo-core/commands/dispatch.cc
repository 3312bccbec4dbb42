/*
 * Maps the first argument word to a row of one static table and runs that row's handler with all
 * the words. The same lookup answers the two questions an entry can ask beforehand: whether the
 * command begins with the runtime's listing, and whether it needs the catalogue. Thin wrappers
 * hold usage rules that must fail before a handler does any work. The help lines are kept apart
 * from the table, so a new command needs a row in one and its text in the other.
 */
#include "commands/dispatch.h"

#include <string_view>

#include "commands/command_handlers.h"
#include "commands/listing_ahead.h"
#include "site.h"

namespace velmo {

namespace {

using Handler = Outcome (*)(CoreContext&, const Words&);

// The names are views of string literals, which live as long as the program. reads_catalogue
// defaults to true, so a row states it just when the command can do without the catalogue.
struct CommandRow {
  std::vector<std::string_view> names;
  Handler handler;
  bool reads_catalogue = true;
};

Outcome help(CoreContext& context, const Words&) {
  for (const std::string& line : help_lines()) write_line(context, line);
  return Outcome::success();
}

Outcome version(CoreContext& context, const Words&) {
  write_line(context, "velmo " + std::string(site::version()));
  return Outcome::success();
}

// Usage rules that hold before the command's own work starts.
Outcome restore_checked(CoreContext& context, const Words& words) {
  // This looks at the number of words alone, so a missing folder gives the usage text even when
  // the app is unknown.
  if (words.size() < 3) return fail("Usage: velmo restore <app> <folder>");
  return restore(context, words);
}

Outcome update_checked(CoreContext& context, const Words& words) {
  // A bare "update" and "update look" pass, while "update now" stops here. Words after "look" are
  // not examined.
  if (words.size() >= 2 && words[1] != "look") {
    return fail("Usage: velmo update, or: velmo update look");
  }
  return update(context, words);
}

Outcome shelf_checked(CoreContext& context, const Words& words) {
  // Two words cannot be right, as both add and forget need an address: "shelf add" fails, "shelf
  // add <address>" passes, and so does "shelf" alone.
  if (words.size() == 2 || (words.size() > 2 && words[1] != "add" && words[1] != "forget")) {
    return fail("Usage: velmo shelf | velmo shelf add <address> | velmo shelf forget <address>");
  }
  return shelf(context, words);
}

// Built at the first call and unchanged afterwards, so the row pointers that command_row hands out
// stay valid.
const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = {
      {{"list", "ls", "status"}, list},
      {{"start", "install"}, start},
      {{"open"}, open},
      {{"stop"}, stop},
      {{"remove"}, remove},
      {{"resume"}, resume},
      {{"logs"}, logs},
      {{"model"}, model},
      {{"backup"}, backup},
      {{"restore"}, restore_checked},
      {{"rollback"}, rollback},
      {{"doctor"}, doctor},
      {{"setup"}, setup},
      {{"update"}, update_checked},
      {{"check"}, check},
      {{"add"}, add},
      {{"forget"}, forget},
      {{"shelf"}, shelf_checked},
      {{"export"}, export_app},
      {{"bundle"}, bundle},
      {{"help", "--help", "-h"}, help, false},
      {{"version", "--version"}, version, false},
  };
  return table;
}

// The comparison is exact and minds upper and lower case: "ls" finds the row of list, "LIST" gives
// nullptr.
const CommandRow* command_row(const std::string& word) {
  for (const CommandRow& row : command_table()) {
    for (const std::string_view name : row.names) {
      if (word == name) return &row;
    }
  }
  return nullptr;
}

}  // namespace

// dispatch_test pins the number of lines and the places of the indented continuation lines, so
// adding or moving a line means changing those numbers as well.
const std::vector<std::string>& help_lines() {
  static const std::vector<std::string> lines = {
      "velmo - run curated containers like apps",
      "",
      "  velmo list            apps and their state",
      "  velmo start <app>     install if needed, start, wait until the app answers",
      "                       (--update: update an app you went back from; --no-data-copy: update without a copy of its data)",
      "  velmo open <app>      start if needed, then open the app in the browser",
      "  velmo stop <app>      stop the app, keep everything (--all: every app)",
      "  velmo remove <app>    remove the container, keep data and settings",
      "                       (velmo remove --everything: every app, all its data and the data folder)",
      "  velmo resume          start again what was running before a restart",
      "  velmo logs <app>      last 200 log lines",
      "  velmo model [name]    fetch a language model into Ollama (llama3.2:3b if none is named)",
      "  velmo backup <app> [folder]    copy the app's data and settings into a folder",
      "  velmo backup check <folder>    say whether a backup is whole, without changing anything",
      "  velmo restore <app> <folder>   put a backup back, into an app without data",
      "  velmo rollback <app>  go back to the version kept from the app's last update",
      "                       (--forget: let the kept version go and free its disk)",
      "  velmo doctor          check the container runtime",
      "  velmo setup           install Podman if it is missing and get it running",
      "  velmo update          fetch a newer Velmo if there is one; the apps keep running",
      "                       (velmo update look: only says whether there is one)",
      "  velmo check <file>    read an app's recipe and say what it would run",
      "  velmo add <file>      take a recipe into the list of apps",
      "  velmo forget <app>    take an added app out of the list, keep its data",
      "  velmo shelf           fetch the shelves you named and list their recipes",
      "  velmo shelf add <address>      name a shelf: a list of recipes on the web",
      "  velmo shelf forget <address>   take a shelf out, keep the apps added from it",
      "  velmo shelf add <address> --key <key>   name a signed shelf by its keeper's key",
      "  velmo export <app> kube [folder]   write the app as Kubernetes manifests (--cluster: for a cluster)",
      "  velmo bundle <app> [file]   put the app's recipe and images in one file, for a computer without internet",
      "  velmo add <file.bundle>     take an app from a bundle: load its images, add its recipe",
      "",
      "  <file> can be a web address that starts with https://",
  };
  return lines;
}

std::string help_text() {
  std::string text;
  for (const std::string& line : help_lines()) {
    text += line;
    text += '\n';
  }
  return text;
}

// Comparing handlers instead of words covers each alias of list at once. dispatch_command uses the
// same test, so the two agree on which commands can use a ListingAhead.
bool command_lists_first(const Words& words) {
  if (words.empty()) return false;
  const CommandRow* row = command_row(words.front());
  return row != nullptr && row->handler == list;
}

// No words give false, which fits the help command that dispatch_command runs for them.
bool command_reads_catalogue(const Words& words) {
  if (words.empty()) return false;
  const CommandRow* row = command_row(words.front());
  return row != nullptr && row->reads_catalogue;
}

Outcome dispatch_command(CoreContext& context, const Words& words, ListingAhead* ahead) {
  // An own copy, so that word and the handler's reference point into a vector that lives until the
  // return.
  const Words effective = words.empty() ? Words{"help"} : words;
  const std::string& word = effective.front();
  if (const CommandRow* row = command_row(word)) {
    // The answer is taken for the listing alone; with another command, ahead is left untouched.
    if (ahead != nullptr && row->handler == list) return list_shown(context, effective, ahead->take());
    return row->handler(context, effective);
  }
  // The entry adds the last line break, so the help text goes in without its own.
  std::string usage = help_text();
  // help_text ends each line with a break, so it is never empty here and the last character is
  // that break.
  usage.pop_back();
  return fail("Unknown command \"" + word + "\".\n\n" + usage);
}

}  // namespace velmo
