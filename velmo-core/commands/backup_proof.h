// Whether a backup folder is whole: every file its manifest names is there, of the size and
// SHA-256 the backup recorded. Files are read in pieces, never whole into memory; nothing in
// the folder is changed. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/backup_manifest.h"

namespace velmo {

inline constexpr std::string_view kBackupSettingsFile = "settings.env";

struct FileSum {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// The size and SHA-256 of the file at path. Failure: "{name} is missing." or "{name} could
// not be read: {error}", with name the file's own name.
Result<FileSum> sum_file(const std::filesystem::path& path);

struct BackupCheck {
  // Absent for a folder without a manifest (made before backups carried one).
  std::optional<BackupManifest> manifest;
  // One sentence per file that is missing, cannot be read or differs, in manifest order;
  // the manifest's own fault when it cannot be used (manifest then absent).
  std::vector<std::string> problems;

  bool whole() const { return manifest.has_value() && problems.empty(); }
  bool unchecked() const { return !manifest.has_value() && problems.empty(); }
};

// Failure: "{folder} is not there." or "{folder} is not a folder."
Result<BackupCheck> check_backup_folder(const std::filesystem::path& folder);

// The problems as the lines under a first line, each indented by two spaces.
std::string problem_lines(const std::string& first_line, const std::vector<std::string>& problems);

}  // namespace velmo
