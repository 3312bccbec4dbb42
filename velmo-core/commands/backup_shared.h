// What backing up and restoring share: the Podman check, the volume question and the names
// of the files in a backup folder besides the archives.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "containers/runtime.h"
#include "context/context.h"

namespace velmo {

// The names of the volumes the backup copied, one a line, for a Velmo that reads no manifest.
inline constexpr const char* kVolumesFile = "volumes.txt";

// The detected runtime, or "Backups need Podman. {display name} has no command to copy an
// app's data volumes." for another one.
Result<Runtime> podman_runtime(CoreContext& context);

bool volume_exists(CoreContext& context, const std::string& volume);

bool is_file(const std::filesystem::path& path);

std::filesystem::path archive_path(const std::filesystem::path& folder, const std::string& volume);

}  // namespace velmo
