// Copies of an app's data volumes, made and put back through Podman's "volume export" and
// "volume import" by way of an archive in a private folder of the app's (Podman 4.3 writes
// the same archive for the same content, so a copy is checked by the SHA-256 of its
// export). Podman only: the caller refuses Docker first. Runs on the calling thread and
// blocks in podman for as long as the data takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/context.h"

namespace velmo {

struct VolumeCopy {
  std::string digest;  // SHA-256 of the export, hexadecimal
  std::uint64_t bytes = 0;
};

// The sizes "podman system df -v" gives its local volumes, by name; sizes as it writes them
// ("0B", "12.29kB", "209.7MB", "1.2GB"), in bytes.
std::map<std::string, std::uint64_t> parse_volume_sizes(std::string_view df_output);

// Bytes the named volumes hold together, or nothing when Podman does not say.
std::optional<std::uint64_t> volumes_bytes(CoreContext& context, const std::vector<std::string>& volumes);

// Where Podman keeps volumes ("podman info"), or nothing.
std::optional<std::string> podman_volume_path(CoreContext& context);

// The SHA-256 of a file and its length, read in pieces; the system's error on failure.
Result<VolumeCopy> file_digest(const std::filesystem::path& file);

// Exports the volume into an archive in folder and gives its digest; the archive goes.
// Fails with "The data of {volume} could not be read: {message}".
Result<VolumeCopy> volume_digest(CoreContext& context, const std::filesystem::path& folder, const std::string& volume);

// Copies from into the new volume to, through an archive in folder, and checks the copy by
// exporting it again. Fails with the podman message, or "The copy of {from} in {to} is not
// the same as {from}." A failed copy leaves to for the caller to remove.
Result<VolumeCopy> copy_volume(CoreContext& context, const std::filesystem::path& folder, const std::string& from,
                               const std::string& to);

// Puts the snapshot's content back into volume, which may hold anything the new version
// wrote: its content is removed first by a throwaway container of image (no container of
// the app is touched, where "volume rm -f" would remove every container that mounts it),
// then the snapshot is imported and volume checked against digest. Fails with the podman
// message, or "{volume} does not hold the copy of its data after it was put back."
Outcome put_back_volume(CoreContext& context, const std::filesystem::path& folder, const std::string& image,
                        const std::string& snapshot, const std::string& volume, const std::string& digest);

}  // namespace velmo
