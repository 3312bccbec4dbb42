// The update list on the maker's website, format 1: a "format 1" line, then one line per
// platform with its newest version, the installer's size in bytes, its SHA-256 and its file
// name. Blank lines and lines starting with "#" do not count. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmo {

inline constexpr std::uint64_t kMaxInstallerBytes = 104857600;

struct UpdateOffer {
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string file_name;
};

// The first line for the platform, or nothing when the list has none. Failures: the list
// is of a newer format, or it is not one this Velmo can read (also when the platform's line
// breaks a rule).
Result<std::optional<UpdateOffer>> read_update_list(std::string_view text, std::string_view platform_key);

// VELMO_UPDATE_ADDRESS when it is set, not empty and valid UTF-8; otherwise the list on the
// maker's website.
std::string update_list_address();

// The list address's origin (up to the first "/" after "://"), "/downloads/", the file name.
std::string installer_address(std::string_view list_address, std::string_view file_name);

}  // namespace velmo
