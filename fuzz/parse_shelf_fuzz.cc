// The shelf file on any bytes: a named list of 1 to 50 distinct recipe files, each beside
// the shelf's own address, or one message.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "web/shelves.h"

// The shelf's address is fixed, so the address expected for each entry is known: kFolder followed
// by the file name, with nothing escaped or changed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::fuzz::require;
  static const std::string kFolder = "https://velmo.example/shelf/";
  const velmo::Result<velmo::Shelf> shelf = velmo::parse_shelf(velmo::fuzz::as_text(data, size), kFolder + "shelf.yaml");
  if (!shelf) {
    require(!shelf.message().empty(), "a refusal says why");
    return 0;
  }
  // The limit is on scalars, not bytes, so a name of 60 two-byte letters, 120 bytes long, is still
  // allowed.
  require(!shelf->name.empty() && velmo::count_scalars(shelf->name) <= 60, "the name is 1 to 60 characters");
  require(!velmo::has_control_character(shelf->name), "the name is one line of plain text");
  require(!shelf->entries.empty() && shelf->entries.size() <= 50, "a shelf lists 1 to 50 recipes");
  std::set<std::string> files;
  for (const velmo::ShelfEntry& entry : shelf->entries) {
    require(files.insert(entry.file).second, "no file is listed twice");
    require(entry.address == kFolder + entry.file, "a recipe lies beside the shelf");
    // Refusing a leading dot rules out the names . and .. as well, and both kinds of slash are
    // refused whatever the platform.
    require(entry.file.find('/') == std::string::npos && entry.file.find('\\') == std::string::npos &&
                entry.file.front() != '.',
            "a listed file names no other folder");
  }
  return 0;
}
