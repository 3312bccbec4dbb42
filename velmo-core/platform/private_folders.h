// What the private folders of platform/files.h share on every system: the folders from a
// base down to one below it, the refusal that names a folder others could change, and the
// names of the temporaries that remove_stale_temporaries takes.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmo {

// base, then each folder below it down to folder (only base when folder is not below it).
std::vector<std::filesystem::path> folders_down(const std::filesystem::path& base, const std::filesystem::path& folder);

// "{folder} is not a private folder of yours, so Velmo does not keep secrets in it. ..."
Failure not_a_private_folder(const std::filesystem::path& folder);

// Whether name is prefix followed by exactly the six letters or digits that temporaries and
// scratch folders get in their names.
bool is_temporary_name(std::string_view name, std::string_view prefix);

}  // namespace velmo
