// What an app's update journal tells the window: the version a way back would return to, or
// why the last update failed. Read by the job that reads the states, never by the handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "recipe/recipe.h"

namespace velmo::desktop {

struct KeptVersion {
  // The update answered and the version before it is kept: a way back is possible.
  bool kept = false;
  // The image the kept version runs: from its kept recipe text, else the start of its image
  // id; empty when neither is known.
  std::string version;
  std::uint64_t data_bytes = 0;  // what the copy of its data volumes holds
  bool data_copied = false;
  // The last update failed and the app went back by itself: the reason, one line.
  std::optional<std::string> failure;
  bool operator==(const KeptVersion&) const = default;
};

// Nothing when the journal holds neither a kept version nor a failed update (none at all, an
// update under way, one the user went back from, one that cannot be read).
std::optional<KeptVersion> read_kept_version(const std::filesystem::path& data_folder, const Recipe& recipe);

}  // namespace velmo::desktop
