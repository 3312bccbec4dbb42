/*
 * Keeps the pinned keys of signed shelves in one small text file. A change is a full round:
 * read_shelf_pins loads the list, keep_pin or drop_pin edits it, and write_shelf_pins writes it
 * all back. Nothing stays in memory between calls.
 */
#include "web/shelf_keys.h"

#include <algorithm>

#include "base/text.h"
#include "platform/files.h"

namespace velmo {

namespace {

std::filesystem::path pins_file(const std::filesystem::path& data_folder) { return data_folder / "shelf-keys"; }

}  // namespace

std::vector<ShelfPin> read_shelf_pins(const std::filesystem::path& data_folder) {
  std::vector<ShelfPin> pins;
  Result<std::string> text = read_file(pins_file(data_folder));
  if (!text) return pins;
  for (const std::string& line : split_lines(*text)) {
    const std::vector<std::string> fields = split(line, ' ');
    // An address with a space would give four fields and be skipped; check_fetch_address accepts
    // no such address.
    if (fields.size() != 3) continue;
    Result<MinisignKey> key = read_minisign_key(fields[1]);
    const std::optional<std::uint64_t> sequence = parse_unsigned(fields[2], UINT64_MAX);
    // If an address stands twice, the first line wins, so the list holds each address once.
    if (!key || !sequence || find_pin(pins, fields[0]) != nullptr) continue;
    pins.push_back(ShelfPin{fields[0], *key, *sequence});
  }
  return pins;
}

// The pointer goes into the caller's vector and is valid only until that vector changes or is
// destroyed.
const ShelfPin* find_pin(const std::vector<ShelfPin>& pins, const std::string& address) {
  const auto found = std::find_if(pins.begin(), pins.end(), [&](const ShelfPin& p) { return p.address == address; });
  return found == pins.end() ? nullptr : &*found;
}

Outcome write_shelf_pins(const std::filesystem::path& data_folder, const std::vector<ShelfPin>& pins) {
  std::string text;
  for (const ShelfPin& pin : pins) {
    text += pin.address + " " + minisign_key_text(pin.key) + " " + std::to_string(pin.sequence) + "\n";
  }
  // The folder may not exist yet. If it cannot be made the write is skipped, and both errors end
  // in the same message.
  Outcome written = create_private_folders(data_folder);
  if (written) written = write_file_atomically(pins_file(data_folder), data_folder / "shelf-keys.new", text);
  if (!written) return fail("The keys of the shelves could not be written: " + written.message());
  return Outcome::success();
}

Outcome keep_pin(const std::filesystem::path& data_folder, const ShelfPin& pin) {
  std::vector<ShelfPin> pins = read_shelf_pins(data_folder);
  // A known pin is replaced whole, its number included, so the caller has to pass the higher
  // number, as check_shelf_signature does.
  const auto found = std::find_if(pins.begin(), pins.end(), [&](const ShelfPin& p) { return p.address == pin.address; });
  if (found == pins.end()) {
    pins.push_back(pin);
  } else {
    *found = pin;
  }
  return write_shelf_pins(data_folder, pins);
}

Outcome drop_pin(const std::filesystem::path& data_folder, const std::string& address) {
  std::vector<ShelfPin> pins = read_shelf_pins(data_folder);
  const auto kept_end = std::remove_if(pins.begin(), pins.end(), [&](const ShelfPin& p) { return p.address == address; });
  // No pin matched, so the file is left untouched and the call still succeeds.
  if (kept_end == pins.end()) return Outcome::success();
  pins.erase(kept_end, pins.end());
  return write_shelf_pins(data_folder, pins);
}

}  // namespace velmo
