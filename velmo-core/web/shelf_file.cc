// The shelf file, format 1: the reader's rules in their order, each with its own message.
#include <set>

#include "base/text.h"
#include "catalogue/shelf_names.h"
#include "recipe/yaml_reader.h"
#include "web/shelves.h"

namespace velmo {

namespace {

// Built once on first use and shared by reference. It serves as a whole message and as the opening
// of the longer one that not_a_shelf_because makes.
const std::string& not_a_shelf() {
  static const std::string text =
      "This is not a shelf. A shelf is a short list:\n"
      "  shelf: 1\n"
      "  name: <what it is>\n"
      "  recipes:\n"
      "    - <file name>.yaml";
  return text;
}

Failure not_a_shelf_because(const std::string& reason) { return fail(not_a_shelf() + "\n  (" + reason + ")"); }

// Refuses unknown keys and leaves missing ones to the functions that read them. The first unknown
// key in file order is the one named.
Outcome check_keys(const YamlNode& root) {
  for (const MappingEntry& entry : root.entries) {
    if (entry.key != "shelf" && entry.key != "name" && entry.key != "recipes") {
      return not_a_shelf_because("it has \"" + entry.key + "\", which a shelf does not have");
    }
  }
  return Outcome::success();
}

Outcome check_format(const YamlNode& root) {
  const YamlNode* format = root.find("shelf");
  if (format == nullptr || !format->is_text()) return fail(not_a_shelf());
  // Compared as text, not as a number, so "01" is not format 1. The message repeats the value as
  // it was read.
  if (format->text != "1") {
    return fail("This Velmo reads shelves of format 1; this one says format " + format->text + ".");
  }
  return Outcome::success();
}

Result<std::string> shelf_name(const YamlNode& root) {
  const YamlNode* name = root.find("name");
  // The length is counted in characters, not bytes: 59 letters "n" and one "é" are 61 bytes but 60
  // characters, and pass.
  if (name == nullptr || !name->is_text() || name->text.empty() || count_scalars(name->text) > 60 ||
      has_control_character(name->text)) {
    return fail("A shelf has a \"name\" of up to 60 characters.");
  }
  return name->text;
}

// The folder of the shelf's list: a recipe always lies beside it.
std::string shelf_folder(const std::string& address) {
  const std::size_t last_slash = address.rfind('/');
  return last_slash == std::string::npos ? std::string() : address.substr(0, last_slash + 1);
}

// Checks the list's size before its items, then stops at the first item that breaks a rule, so a
// caller gets all entries or none.
Result<std::vector<ShelfEntry>> shelf_entries(const YamlNode& root, const std::string& address) {
  const YamlNode* recipes = root.find("recipes");
  if (recipes == nullptr || !recipes->is_list()) return fail(not_a_shelf());
  const std::size_t count = recipes->items.size();
  if (count < 1 || count > 50) {
    return fail("A shelf lists 1 to 50 recipes; this one lists " + std::to_string(count) + ".");
  }
  const std::string folder = shelf_folder(address);
  std::vector<ShelfEntry> entries;
  std::set<std::string> seen;
  for (const YamlNode& item : recipes->items) {
    if (!item.is_text() || !is_recipe_file_name(item.text)) {
      // An item that is itself a list or mapping has no text to show, so the message quotes an
      // empty name.
      const std::string shown = item.is_text() ? item.text : std::string();
      return fail("\"" + shown +
                  "\" is not a file name a shelf can list. A recipe lies next to the shelf's list and is named "
                  "with small letters, digits, \".\", \"_\" and \"-\", ending in \".yaml\".");
    }
    // The insert reports false when the name is already in the set. This comes after the name
    // check, so a bad name listed twice is reported as a bad name.
    if (!seen.insert(item.text).second) return fail("The shelf lists \"" + item.text + "\" twice.");
    entries.push_back(ShelfEntry{item.text, folder + item.text});
  }
  return entries;
}

}  // namespace

// The order of the steps decides which message a text with several faults gets: unknown keys come
// before the format, the format before the name, the name before the recipes. The address is not
// checked here; it just supplies the folder for the entries.
Result<Shelf> parse_shelf(std::string_view text, const std::string& address) {
  Result<YamlNode> document = read_document(text);
  if (!document) return not_a_shelf_because(document.message());
  const YamlNode& root = *document;
  if (!root.is_mapping()) return fail(not_a_shelf());
  if (Outcome keys = check_keys(root); !keys) return keys.failure();
  if (Outcome format = check_format(root); !format) return format.failure();
  Result<std::string> name = shelf_name(root);
  if (!name) return name.failure();
  Result<std::vector<ShelfEntry>> entries = shelf_entries(root, address);
  if (!entries) return entries.failure();
  return Shelf{std::move(*name), std::move(*entries)};
}

}  // namespace velmo
