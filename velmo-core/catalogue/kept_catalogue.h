// What the catalogue keeps of its last check of the added recipe files, so that the next
// load checks again only the files that changed: for each file, its size and time as they
// were when it was read, the digest of its text and what checking it on its own gave (the
// Recipe, or why it is not used), and whether the catalogue then used it.
//
// The file "recipes/.checked-catalogue" begins with one line, "velmo-catalogue {format}
// {version} {index size} {index checksum} {checks checksum}\n"; then a line of one size that
// names the recipes folder whose entries are the index's files, once a listing has seen that
// (note_folder); then the index (each file's name, stamp, reason and the little a listing
// needs of its recipe) and each file's whole check, so that a listing reads the index alone.
// Anything that is not exactly what this build wrote (another format or version, a damaged
// or edited file) is not used at all. It is replaced whole (a temporary beside it, then a
// rename, mode 0600), so two Velmos that write it at once leave one of their two, each whole;
// only the folder's line is written in place, with its own checksum. A file's record is
// trusted only while its size and time are the same and its time lies clearly before the
// record was taken, so that an edit within the same tick of the file system's clock (a
// second, on some) is not missed.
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

// Whether a time that the file system set lies clearly before a moment of file_clock_now: by
// more than any tick of its clock, so that a change made after the moment cannot be given
// that same time.
bool changed_clearly_before(std::int64_t time, std::int64_t moment);

// What checking one file on its own gave.
struct CheckedFile {
  std::string digest;                // recipe_digest of its text
  Result<Recipe> recipe = fail("");  // or the reason it is not used
  std::string reason_in_catalogue;   // "" when the catalogue used it, else why not
};

class KeptCatalogue {
 public:
  enum class Part { Index, Whole };
  // Nothing when there is no usable kept catalogue. Its files point into its own bytes, so
  // it stays where it is made. Of an Index, a file's check is read only by read_checks.
  static std::unique_ptr<KeptCatalogue> read(const std::filesystem::path& data_folder, Part part);

  // Each file's parts are read back only when asked for, so that a load that needs little of
  // the apps (a listing) pays for no more.
  struct File {
    std::string_view name;
    FileStamp stamp;
    std::string_view reason_in_catalogue;
    std::string_view listing;  // append_listing_bytes, for a recipe that passed its check alone
    std::string_view check;    // the digest and the Recipe, or why it is not used
  };
  // In file-name order, as written.
  const std::vector<File>& files() const { return files_; }

  // Reads the checks that an Index left out, from the file as it is now; false when it is no
  // longer the file the index was read from, or its checks are damaged.
  bool read_checks(const std::filesystem::path& data_folder);

  // Whether the recipes folder, with this stamp now, was seen to hold the index's files and no
  // other entry, by a listing made clearly after the folder last changed (note_folder): then
  // the folder is as it was, and need not be listed again to know its files.
  bool lists_folder(const FolderStamp& now) const;
  // Notes in the kept file, in place, that the folder with the stamp it had before it was
  // listed holds the index's files. The caller has seen that it does, and that the folder had
  // then last changed clearly before it was listed, so that no later change can leave its
  // stamp as it was (see holds). Written in place, not replaced, so that the note itself
  // does not change the folder; a note cut short by a crash, or one that lands in a file
  // replaced meanwhile, fails its checksum or names a stamp the folder no longer has.
  Outcome note_folder(const std::filesystem::path& data_folder, const FolderStamp& then) const;

  // Whether the kept check still holds for the file with this stamp now: false when it may
  // have changed.
  bool holds(const File& file, const FileStamp& now) const;
  // The kept check; nothing when its record cannot be read.
  static std::optional<CheckedFile> check_of(const File& file);
  // Sets what a listing needs of the file's recipe (listing_from_bytes); false when the file
  // has none or it cannot be read.
  static bool listing_of(const File& file, Recipe& recipe);

 private:
  bool take_checks(std::string_view checks);

  std::string bytes_;        // the first line and the index, or the whole file
  std::string later_bytes_;  // the whole file, as read_checks found it
  std::size_t index_end_ = 0;
  std::size_t folder_line_at_ = 0;
  std::string index_checksum_;
  std::optional<std::string> folder_;  // the folder line's stamp, when it holds for this index
  bool has_checks_ = false;
  std::string checks_checksum_;
  std::vector<std::size_t> check_sizes_;
  std::int64_t taken_ = 0;  // no file's record is newer than this
  std::vector<File> files_;
};

// One file of what is kept: its kept parts as they are, when its kept check was used, or else
// the check made now.
struct FileToKeep {
  std::string_view name;
  FileStamp stamp;
  std::string_view reason_in_catalogue;
  const KeptCatalogue::File* kept = nullptr;
  const CheckedFile* check = nullptr;
};

// started: file_clock_now() before the first file was looked at. Files in file-name order.
Outcome keep_catalogue(const std::filesystem::path& data_folder, std::int64_t started,
                       const std::vector<FileToKeep>& files);

std::filesystem::path kept_catalogue_path(const std::filesystem::path& data_folder);

}  // namespace velmo
