// File services with the modes Velmo needs: settings and backups hold secrets, so what
// Velmo creates for them is readable and writable by its owner only (0600 / 0700).
// Failures carry the system's description of the error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmo {

// The whole file, or the system's description of why it could not be read. Use
// read_file_if_exists where a missing file is not an error.
Result<std::string> read_file(const std::filesystem::path& path);

enum class ReadStatus { Read, Missing, Failed };
struct ReadAttempt {
  ReadStatus status = ReadStatus::Failed;
  std::string text;   // when Read
  std::string error;  // when Failed: the system's description
};
ReadAttempt read_file_if_exists(const std::filesystem::path& path);

// Creates the folder and its missing parents; those it creates get mode 0700.
Outcome create_private_folders(const std::filesystem::path& folder);

// Writes the whole text to a new file (replacing one) created with mode 0600.
Outcome write_private_file(const std::filesystem::path& path, std::string_view text);

// Writes the text (mode 0600) to temporary, then renames it over path, so readers see the
// old file or the new one, never half of one. The temporary is removed on failure.
Outcome write_file_atomically(const std::filesystem::path& path,
                              const std::filesystem::path& temporary, std::string_view text);

// The system's description of errno-style codes, as "No such file or directory".
std::string system_error_text(int code);

}  // namespace velmo
