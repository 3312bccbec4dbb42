// The free space on the disk that holds the data folder, asked of the system's own tools
// with a 20-second limit. Nothing when the question cannot be answered: the caller then
// skips its check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/context.h"

namespace velmo {

std::optional<std::uint64_t> free_megabytes(CoreContext& context);

// The free megabytes of the disk that holds path, and a name of that disk (its mount point,
// or its drive letter on Windows), so that two paths on one disk are seen as such.
struct FreeSpace {
  std::uint64_t megabytes = 0;
  std::string disk;
};
std::optional<FreeSpace> free_space_at(CoreContext& context, const std::string& path);

}  // namespace velmo
