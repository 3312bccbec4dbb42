/*
 * Measures the files of a backup folder and holds them against the manifest stored beside them.
 * check_backup_folder looks at the folder, then the manifest, then the archives and the settings
 * copy, and goes on past a damaged file so that one call gathers the faults together. sum_file
 * does the reading, here and for the code that makes and restores backups. A failed Result means
 * the folder itself cannot be examined; faults in its contents come back as a successful Result
 * with entries in problems.
 */
#include "commands/backup_proof.h"

#include <system_error>

#include "base/sha256.h"
#include "base/text.h"
#include "platform/file_pieces.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace velmo {

namespace {

// A manifest is a few hundred bytes; anything far larger was not written by a backup.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// The file against its record: the first way it differs, or nothing.
std::optional<std::string> file_problem(const std::filesystem::path& path, std::uint64_t bytes,
                                        const std::string& sha256) {
  Result<FileSum> sum = sum_file(path);
  // A missing or unreadable file becomes a problem text, not a failure, so the caller's loop goes
  // on to the next archive.
  if (!sum) return sum.message();
  const std::string name = text_from_path(path.filename());
  // Size comes first for the clearer message: an archive cut from 10240 to 4096 bytes is reported
  // with both numbers. The digest catches changes that keep the length.
  if (sum->bytes != bytes) {
    return name + " is damaged: it has " + std::to_string(sum->bytes) + " bytes, the backup wrote " +
           std::to_string(bytes) + ".";
  }
  if (sum->sha256 != sha256) return name + " is damaged: its bytes differ from those the backup wrote (SHA-256).";
  return std::nullopt;
}

}  // namespace

Result<FileSum> sum_file(const std::filesystem::path& path) {
  Sha256 digest;
  const PiecesRead read = read_file_pieces(path, [&digest](std::string_view piece) { digest.update(piece); });
  const std::string name = text_from_path(path.filename());
  if (read.status == ReadStatus::Missing) return fail(name + " is missing.");
  if (read.status == ReadStatus::Failed) return fail(name + " could not be read: " + read.error);
  // Reached only once the read has neither missed nor failed, so half a file gets no digest.
  const Sha256::Digest sum = digest.finish();
  return FileSum{read.bytes, to_hex(sum.data(), sum.size())};
}

Result<BackupCheck> check_backup_folder(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (!std::filesystem::exists(status)) return fail(text_from_path(folder) + " is not there.");
  if (!std::filesystem::is_directory(status)) return fail(text_from_path(folder) + " is not a folder.");

  BackupCheck check;
  const std::filesystem::path manifest_path = folder / kManifestFile;
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(manifest_path, size_error);
  // A missing manifest sets size_error too and falls through to the read below, which tells
  // missing from unreadable. Exactly 1048576 bytes still passes.
  if (!size_error && size > kMaxManifestBytes) {
    check.problems.push_back(std::string(kManifestFile) + " is damaged: it is far larger than a backup writes.");
    return check;
  }
  const ReadAttempt text = read_file_if_exists(manifest_path);
  // Neither manifest nor problem: unchecked() is true, and a restore goes by the volume list
  // instead.
  if (text.status == ReadStatus::Missing) return check;
  if (text.status == ReadStatus::Failed) {
    check.problems.push_back(std::string(kManifestFile) + " could not be read: " + text.error);
    return check;
  }
  Result<BackupManifest> manifest = parse_manifest(text.text);
  if (!manifest) {
    // The entry in problems keeps this folder from counting as unchecked.
    check.problems.push_back(manifest.message());
    return check;
  }
  for (const ArchiveRecord& archive : manifest->archives) {
    if (auto problem = file_problem(folder / path_from_text(archive.volume + ".tar"), archive.bytes, archive.sha256)) {
      check.problems.push_back(*problem);
    }
  }
  if (manifest->settings_sha256) {
    Result<FileSum> sum = sum_file(folder / kBackupSettingsFile);
    if (!sum) {
      check.problems.push_back(sum.message());
    } else if (sum->sha256 != *manifest->settings_sha256) {
      check.problems.push_back(std::string(kBackupSettingsFile) +
                               " is damaged: its bytes differ from those the backup wrote (SHA-256).");
    }
  }
  // Set even when problems were found, so callers must look at problems or whole() as well.
  check.manifest = std::move(*manifest);
  return check;
}

std::string problem_lines(const std::string& first_line, const std::vector<std::string>& problems) {
  std::string text = first_line;
  for (const std::string& problem : problems) text += "\n  " + problem;
  return text;
}

}  // namespace velmo
