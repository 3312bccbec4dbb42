// Paths that hold secrets and must be the user's alone: a folder made fresh (never one that
// was there, which someone else may own or have linked elsewhere) and files narrowed to
// their owner. Failures carry the system's description of the error.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace velmo {

// Makes the folder (mode 0700; its parent must exist). Gives false, changing nothing, when
// anything of that name is there already: a folder, a file or a link, which is not followed.
Result<bool> make_new_private_folder(const std::filesystem::path& folder);

// Makes a plain file readable and writable by its owner only, without following a link in
// its place. A missing file stays missing and is no failure.
Outcome make_owner_only(const std::filesystem::path& file);

}  // namespace velmo
