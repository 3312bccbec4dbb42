// What the catalogue keeps of its last check of the added recipe files, so that the next
// load checks again only the files that changed: for each file, its size and time as they
// were when it was read, the digest of its text and what checking it on its own gave (the
// Recipe, or why it is not used), and whether the catalogue then used it.
//
// The file "recipes/.checked-catalogue" begins with one line, "velmo-catalogue {format}
// {version} {checksum}\n"; anything that is not exactly what this build wrote (another
// format or version, a damaged or edited file) is not used at all. It is replaced whole
// (a temporary beside it, then a rename, mode 0600), so two Velmos that write it at once
// leave one of their two, each whole. A file's record is trusted only while its size and
// time are the same and its time lies clearly before the record was taken, so that an edit
// within the same tick of the file system's clock (a second, on some) is not missed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"
#include "recipe/recipe.h"

namespace velmo {

// Now, in nanoseconds of the clock of file_stamp.
std::int64_t file_clock_now();

// What checking one file on its own gave.
struct CheckedFile {
  std::string digest;                // recipe_digest of its text
  Result<Recipe> recipe = fail("");  // or the reason it is not used
  std::string reason_in_catalogue;   // "" when the catalogue used it, else why not
};

class KeptCatalogue {
 public:
  // Nothing when there is no usable kept catalogue. Its files point into its own bytes, so
  // it stays where it is made.
  static std::unique_ptr<const KeptCatalogue> read(const std::filesystem::path& data_folder);

  struct File {
    std::string_view name;
    FileStamp stamp;
    std::string_view record;
  };
  // In file-name order, as written.
  const std::vector<File>& files() const { return files_; }

  // Whether the kept check still holds for the file with this stamp now: false when it may
  // have changed.
  bool holds(const File& file, const FileStamp& now) const;
  // The kept check; nothing when its record cannot be read.
  std::optional<CheckedFile> check_of(const File& file) const;

 private:
  std::string bytes_;
  std::int64_t taken_ = 0;  // no file's record is newer than this
  std::vector<File> files_;
};

struct FileToKeep {
  std::string name;
  FileStamp stamp;
  const CheckedFile* check = nullptr;
};

// started: file_clock_now() before the first file was looked at. Files in file-name order.
Outcome keep_catalogue(const std::filesystem::path& data_folder, std::int64_t started,
                       const std::vector<FileToKeep>& files);

std::filesystem::path kept_catalogue_path(const std::filesystem::path& data_folder);

}  // namespace velmo
