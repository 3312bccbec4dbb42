// The manifest a backup folder carries, "manifest.txt": what the backup wrote, so that the
// folder can be checked without Podman and before anything is put back. Text with LF line
// ends, one record per line: a word, then its fields, each after one space, in this order:
//
//   velmo backup 1                    the format; a later format has another number
//   app {id}
//   recipe {sha256}                   of the app's recipe text; "-" where it could not be read
//   image {image}                     one per image of the app: its own first, then its helpers'
//   volume {name} {bytes} {sha256}    one per archive "{name}.tar", in the app's volume order
//   settings {sha256}                 of "settings.env", where the backup holds one
//   sum {sha256}                      of every byte of the lines above, their line feeds included
//
// Digests are SHA-256 as 64 lower-case hexadecimal digits, sizes unsigned decimal. The last
// line makes an edit of the manifest itself (a digest changed by hand, a line lost) show as
// damage to the manifest rather than to the file the line describes. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmo {

inline constexpr std::string_view kManifestFile = "manifest.txt";
inline constexpr std::string_view kUnknownDigest = "-";

struct ArchiveRecord {
  std::string volume;
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct BackupManifest {
  std::string app;
  std::string recipe_sha256;  // or kUnknownDigest
  std::vector<std::string> images;
  std::vector<ArchiveRecord> archives;
  std::optional<std::string> settings_sha256;
};

std::string manifest_text(const BackupManifest& manifest);

// The manifest the text holds. Failure: why it cannot be used, as a sentence about
// "manifest.txt" ("manifest.txt is damaged: ...", or of a newer format).
Result<BackupManifest> parse_manifest(std::string_view text);

}  // namespace velmo
