// The free space on the disk that holds the data folder, asked of the system's own tools
// with a 20-second limit. Nothing when the question cannot be answered: the caller then
// skips its check.
#pragma once

#include <cstdint>
#include <optional>

#include "context/context.h"

namespace velmo {

std::optional<std::uint64_t> free_megabytes(CoreContext& context);

}  // namespace velmo
