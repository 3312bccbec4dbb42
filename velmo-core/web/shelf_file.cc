// The shelf file, formats 1 and 2: the reader's rules in their order, each with its own
// message. Format 2 is format 1 with each recipe listed with its SHA-256, for a shelf that its
// keeper signs.
#include <algorithm>
#include <set>

#include "base/text.h"
#include "catalogue/shelf_names.h"
#include "recipe/yaml_reader.h"
#include "web/shelves.h"

namespace velmo {

namespace {

// The general message, which not_a_shelf_because extends with a reason. The static holds one copy,
// made at the first use.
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

// An unknown key stops the reading, so a misspelt "recipe" is named in the message. Missing keys
// are not noticed here; the function that reads each key reports them.
Outcome check_keys(const YamlNode& root) {
  for (const MappingEntry& entry : root.entries) {
    if (entry.key != "shelf" && entry.key != "name" && entry.key != "recipes") {
      return not_a_shelf_because("it has \"" + entry.key + "\", which a shelf does not have");
    }
  }
  return Outcome::success();
}

// The value is compared as text, so "01" is not format 1 and is quoted back as an unknown format.
// A missing value gets the general message, as the document may be something else altogether.
Result<int> shelf_format(const YamlNode& root) {
  const YamlNode* format = root.find("shelf");
  if (format == nullptr || !format->is_text()) return fail(not_a_shelf());
  if (format->text == "1") return 1;
  if (format->text == "2") return 2;
  return fail("This Velmo reads shelves of format 1 and 2; this one says format " + format->text + ".");
}

// Capital digits are refused, so each digest has a single spelling and can be compared as text.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<std::string> shelf_name(const YamlNode& root) {
  const YamlNode* name = root.find("name");
  // The limit counts characters and not bytes, so a name of 60 accented letters still fits.
  if (name == nullptr || !name->is_text() || name->text.empty() || count_scalars(name->text) > 60 ||
      has_control_character(name->text)) {
    return fail("A shelf has a \"name\" of up to 60 characters.");
  }
  return name->text;
}


// A format-2 entry: "{file} {sha256}", one space between. The digest is empty in format 1.
struct ListedFile {
  std::string file;
  std::string sha256;
};

Result<ListedFile> listed_file(const YamlNode& item, int format) {
  // An item that is not text gives an empty entry rather than a failure; shelf_entries tests the
  // item again and refuses it with the file name message.
  if (!item.is_text()) return ListedFile{};
  if (format == 1) return ListedFile{item.text, {}};
  const std::size_t space = item.text.find(' ');
  // The split is at the first space and all that follows must be the digest. With two spaces the
  // rest would be 65 characters long and start with a space, so the entry is refused.
  if (space == std::string::npos || !is_lower_hex_digest(std::string_view(item.text).substr(space + 1))) {
    return fail("\"" + item.text +
                "\" is not an entry of a signed shelf. In format 2 each recipe is listed with the SHA-256 of its "
                "text, in 64 small hexadecimal digits: \"- notes.yaml 9f86d0...\".");
  }
  return ListedFile{item.text.substr(0, space), item.text.substr(space + 1)};
}

Result<std::vector<ShelfEntry>> shelf_entries(const YamlNode& root, const std::string& address, int format) {
  const YamlNode* recipes = root.find("recipes");
  if (recipes == nullptr || !recipes->is_list()) return fail(not_a_shelf());
  const std::size_t count = recipes->items.size();
  // Checked before any entry is read, so a list that is too long gets this message whatever its
  // entries hold.
  if (count < 1 || count > 50) {
    return fail("A shelf lists 1 to 50 recipes; this one lists " + std::to_string(count) + ".");
  }
  const std::string folder = shelf_folder(address);
  std::vector<ShelfEntry> entries;
  std::set<std::string> seen;
  for (const YamlNode& item : recipes->items) {
    Result<ListedFile> listed = listed_file(item, format);
    if (!listed) return listed.failure();
    if (!item.is_text() || !is_recipe_file_name(listed->file)) {
      return fail("\"" + listed->file +
                  "\" is not a file name a shelf can list. A recipe lies next to the shelf's list and is named "
                  "with small letters, digits, \".\", \"_\" and \"-\", ending in \".yaml\".");
    }
    // insert reports in its second value whether the name was new. Digests play no part, so one
    // file listed with two different digests is a duplicate too.
    if (!seen.insert(listed->file).second) return fail("The shelf lists \"" + listed->file + "\" twice.");
    entries.push_back(ShelfEntry{listed->file, folder + listed->file, listed->sha256});
  }
  return entries;
}

}  // namespace

std::string shelf_folder(const std::string& address) {
  const std::size_t last_slash = address.rfind('/');
  // The slash is kept so that a file name can be appended directly. An address without a slash
  // gives an empty folder.
  return last_slash == std::string::npos ? std::string() : address.substr(0, last_slash + 1);
}

// The rules run in a fixed order and the first one broken ends the reading, so a text with several
// mistakes gets one message. The format has to be known before the entries, because it decides how
// listed_file reads an item.
Result<Shelf> parse_shelf(std::string_view text, const std::string& address) {
  Result<YamlNode> document = read_document(text);
  if (!document) return not_a_shelf_because(document.message());
  const YamlNode& root = *document;
  if (!root.is_mapping()) return fail(not_a_shelf());
  if (Outcome keys = check_keys(root); !keys) return keys.failure();
  Result<int> format = shelf_format(root);
  if (!format) return format.failure();
  Result<std::string> name = shelf_name(root);
  if (!name) return name.failure();
  Result<std::vector<ShelfEntry>> entries = shelf_entries(root, address, *format);
  if (!entries) return entries.failure();
  return Shelf{std::move(*name), std::move(*entries), *format};
}

}  // namespace velmo
