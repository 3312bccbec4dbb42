// The keys of signed shelves, pinned when each was added: the file "shelf-keys" of the data
// folder, one line per shelf: its address, a space, its keeper's key as minisign prints it
// (base64), a space, and the highest list number seen, in decimal. The list of shelves itself
// stays in "shelves", as before, so that a Velmo that knows no signatures still reads it.
// Lines that break the form are skipped. Safe from any thread; the file is the only state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "web/minisign.h"

namespace velmo {

struct ShelfPin {
  std::string address;
  MinisignKey key;
  std::uint64_t sequence = 0;
};

std::vector<ShelfPin> read_shelf_pins(const std::filesystem::path& data_folder);

const ShelfPin* find_pin(const std::vector<ShelfPin>& pins, const std::string& address);

// Replaces the file as a whole, or "The keys of the shelves could not be written: {error}".
Outcome write_shelf_pins(const std::filesystem::path& data_folder, const std::vector<ShelfPin>& pins);

// The pin for the address set to the key and sequence (added when there was none), and the
// file written; a failure leaves the old file.
Outcome keep_pin(const std::filesystem::path& data_folder, const ShelfPin& pin);

// Takes the address's pin out, if there is one.
Outcome drop_pin(const std::filesystem::path& data_folder, const std::string& address);

}  // namespace velmo
