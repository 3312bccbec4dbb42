// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmo::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes a file below the folder (parents created; the name is UTF-8) and gives its path.
  std::filesystem::path write(const std::string& relative, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

// The whole file, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// What tells this file apart from every other on the system (device and inode, or volume and
// file index), whatever its name: a file renamed over it has another. "" when it cannot be
// looked at.
std::string file_identity(const std::filesystem::path& path);

}  // namespace velmo::testing
