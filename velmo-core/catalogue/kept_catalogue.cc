#include "catalogue/kept_catalogue.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "base/byte_record.h"
#include "base/fnv1a.h"
#include "base/text.h"
#include "catalogue/recipe_store.h"
#include "platform/files.h"
#include "recipe/recipe_bytes.h"
#include "site.h"

namespace velmo {
namespace fs = std::filesystem;
namespace {

// Raised whenever what is kept changes its form, so that no build reads another's records.
constexpr std::string_view kFormat = "2";
constexpr std::string_view kMagic = "velmo-catalogue";
constexpr std::string_view kFileName = ".checked-catalogue";

// How long before the record's time a file must have changed to be trusted: above any tick
// of a file system with fine times, and on one that keeps whole seconds (a time without a
// part of a second; FAT keeps even ones) above two seconds.
constexpr std::int64_t kFineMargin = 100'000'000;
constexpr std::int64_t kCoarseMargin = 3'000'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

constexpr std::uint64_t kRecipe = 0;
constexpr std::uint64_t kRefused = 1;

std::int64_t nanoseconds(fs::file_time_type time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

std::string header_start() {
  return std::string(kMagic) + " " + std::string(kFormat) + " " + std::string(site::version()) + " ";
}

std::string header(std::string_view index, std::string_view checks_checksum) {
  return header_start() + std::to_string(index.size()) + " " + hex16(record_checksum(index)) + " " +
         std::string(checks_checksum) + "\n";
}

// No index is larger: a file's part of it is at most its name, a stamp and the few texts of a
// listing, with a short reason (recipe files are at most 64 KiB, and fewer than a million).
constexpr std::size_t kMostIndexBytes = std::size_t{1} << 30;
// The first read of an index takes this much, which holds a first line and the index of a few
// hundred files; a larger index is read again whole.
constexpr std::size_t kFirstRead = 64 * 1024;

// The second line: the stamp of the recipes folder whose entries are the index's files, with a
// checksum of it and of the index, so that it holds for this index alone. It has one size,
// so that it can be written into the file in place once the load that read the file has seen
// that the folder lists the index's files: the file is not replaced, so the folder does not
// change. Until then it is the line of no folder.
constexpr std::string_view kFolderWord = "folder ";
constexpr std::size_t kFolderLineSize = kFolderWord.size() + 4 * 16 + 1 + 16 + 1;

std::string folder_text(const FolderStamp& stamp) {
  return hex16(stamp.device) + hex16(stamp.inode) + hex16(static_cast<std::uint64_t>(stamp.modified)) +
         hex16(static_cast<std::uint64_t>(stamp.changed));
}

std::string folder_line(const std::string& text, const std::string& index_checksum) {
  return std::string(kFolderWord) + text + " " + hex16(record_checksum(text + " " + index_checksum)) + "\n";
}

const std::string& no_folder_line() {
  static const std::string line =
      std::string(kFolderWord) + std::string(4 * 16, '0') + " " + std::string(16, '0') + "\n";
  return line;
}

struct Layout {
  std::size_t line_end = 0;  // just after the first line's line feed
  std::size_t index_size = 0;
  std::string checks_checksum;
};

// The first line's layout, when it is a line this build writes; its index checksum is
// checked once the index is there.
std::optional<Layout> layout_of(std::string_view bytes) {
  const std::size_t line_feed = bytes.find('\n');
  if (line_feed == std::string_view::npos) return std::nullopt;
  const std::string start = header_start();
  const std::string_view line = bytes.substr(0, line_feed);
  if (line.substr(0, start.size()) != start) return std::nullopt;
  const std::string_view rest = line.substr(start.size());
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> index_size = parse_unsigned(rest.substr(0, space), kMostIndexBytes);
  if (!index_size) return std::nullopt;
  return Layout{line_feed + 1, static_cast<std::size_t>(*index_size),
                std::string(rest.substr(rest.size() - std::min<std::size_t>(rest.size(), 16)))};
}

}  // namespace

std::int64_t file_clock_now() { return nanoseconds(fs::file_time_type::clock::now()); }

fs::path kept_catalogue_path(const fs::path& data_folder) { return recipes_folder(data_folder) / kFileName; }

std::unique_ptr<KeptCatalogue> KeptCatalogue::read(const fs::path& data_folder, Part part) {
  const fs::path path = kept_catalogue_path(data_folder);
  const std::optional<FileStamp> written = file_stamp(path);
  if (!written) return nullptr;
  ReadAttempt attempt = part == Part::Whole ? read_file_if_exists(path) : read_file_start_if_exists(path, kFirstRead);
  if (attempt.status != ReadStatus::Read) return nullptr;
  std::optional<Layout> layout = layout_of(attempt.text);
  if (!layout) return nullptr;
  const std::size_t index_start = layout->line_end + kFolderLineSize;
  const std::size_t index_end = index_start + layout->index_size;
  if (part == Part::Index && attempt.text.size() < index_end) {
    std::string first_line = attempt.text.substr(0, layout->line_end);
    attempt = read_file_start_if_exists(path, index_end);
    // Replaced in between: what was read of the first line is not this file's.
    if (attempt.status != ReadStatus::Read || attempt.text.compare(0, first_line.size(), first_line) != 0) {
      return nullptr;
    }
    layout = layout_of(attempt.text);
  }
  if (attempt.text.size() < index_end) return nullptr;

  auto made = std::make_unique<KeptCatalogue>();
  KeptCatalogue& kept = *made;
  kept.bytes_ = std::move(attempt.text);
  const std::string_view bytes = kept.bytes_;
  const std::string_view index = bytes.substr(index_start, layout->index_size);
  if (bytes.substr(0, layout->line_end) != header(index, layout->checks_checksum)) return nullptr;
  kept.index_end_ = index_end;
  kept.folder_line_at_ = layout->line_end;
  kept.index_checksum_ = hex16(record_checksum(index));
  const std::string_view folder = bytes.substr(layout->line_end, kFolderLineSize);
  const std::string text(folder.substr(kFolderWord.size(), 4 * 16));
  if (folder == folder_line(text, kept.index_checksum_)) kept.folder_ = text;
  kept.checks_checksum_ = std::string(layout->checks_checksum);

  ByteReader in(index);
  const auto started = static_cast<std::int64_t>(in.number());
  // The earlier of the two: the writer's clock when it began, and the file system's when
  // the file was written (its clock may lag behind this computer's, on a share).
  kept.taken_ = std::min(started, written->changed);
  const std::uint64_t count = in.number_below(index.size() + 1);
  kept.files_.reserve(static_cast<std::size_t>(count));
  kept.check_sizes_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    File file;
    file.name = in.text_view();
    file.stamp.size = in.number();
    file.stamp.changed = static_cast<std::int64_t>(in.number());
    file.reason_in_catalogue = in.text_view();
    file.listing = in.text_view();
    kept.check_sizes_.push_back(static_cast<std::size_t>(in.number_below(kMostIndexBytes)));
    kept.files_.push_back(file);
  }
  if (!in.at_end()) return nullptr;
  // A first read shorter than it could be read the whole file.
  const bool whole = part == Part::Whole || bytes.size() < kFirstRead;
  if (whole && !kept.take_checks(bytes.substr(index_end))) return nullptr;
  return made;
}

bool KeptCatalogue::take_checks(std::string_view checks) {
  if (hex16(record_checksum(checks)) != checks_checksum_) return false;
  has_checks_ = true;
  std::size_t at = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (check_sizes_[i] > checks.size() - at) return false;
    files_[i].check = checks.substr(at, check_sizes_[i]);
    at += check_sizes_[i];
  }
  return at == checks.size();
}

bool KeptCatalogue::read_checks(const fs::path& data_folder) {
  if (has_checks_) return true;
  ReadAttempt attempt = read_file_if_exists(kept_catalogue_path(data_folder));
  if (attempt.status != ReadStatus::Read || attempt.text.size() < index_end_ ||
      attempt.text.compare(0, index_end_, bytes_, 0, index_end_) != 0) {
    return false;
  }
  later_bytes_ = std::move(attempt.text);
  return take_checks(std::string_view(later_bytes_).substr(index_end_));
}

bool KeptCatalogue::lists_folder(const FolderStamp& now) const { return folder_ && *folder_ == folder_text(now); }

Outcome KeptCatalogue::note_folder(const fs::path& data_folder, const FolderStamp& then) const {
  return write_into_file(kept_catalogue_path(data_folder), folder_line_at_,
                         folder_line(folder_text(then), index_checksum_));
}

bool changed_clearly_before(std::int64_t time, std::int64_t moment) {
  const std::int64_t margin = time % kSecond == 0 ? kCoarseMargin : kFineMargin;
  return time <= moment - margin;
}

bool KeptCatalogue::holds(const File& file, const FileStamp& now) const {
  if (now.size != file.stamp.size || now.changed != file.stamp.changed) return false;
  return changed_clearly_before(now.changed, taken_);
}

std::optional<CheckedFile> KeptCatalogue::check_of(const File& file) {
  ByteReader in(file.check);
  CheckedFile check;
  check.digest = in.text();
  const std::uint64_t kind = in.number_below(2);
  const std::string_view checked = in.text_view();
  if (!in.at_end()) return std::nullopt;
  check.reason_in_catalogue = std::string(file.reason_in_catalogue);
  if (kind == kRecipe) {
    std::optional<Recipe> recipe = recipe_from_bytes(checked);
    if (!recipe) return std::nullopt;
    check.recipe = std::move(*recipe);
  } else {
    check.recipe = fail(std::string(checked));
  }
  return check;
}

bool KeptCatalogue::listing_of(const File& file, Recipe& recipe) { return listing_from_bytes(file.listing, recipe); }

Outcome keep_catalogue(const fs::path& data_folder, std::int64_t started, const std::vector<FileToKeep>& files) {
  std::string index;
  std::string checks;
  ByteWriter out(index);
  out.number(static_cast<std::uint64_t>(started));
  out.number(files.size());
  std::string checked;
  for (const FileToKeep& file : files) {
    out.text(file.name);
    out.number(file.stamp.size);
    out.number(static_cast<std::uint64_t>(file.stamp.changed));
    out.text(file.reason_in_catalogue);
    const std::size_t check_start = checks.size();
    if (file.kept != nullptr) {
      out.text(file.kept->listing);
      checks += file.kept->check;
    } else {
      std::string listing;
      checked.clear();
      ByteWriter in_check(checks);
      in_check.text(file.check->digest);
      if (file.check->recipe) {
        append_listing_bytes(listing, *file.check->recipe);
        in_check.number(kRecipe);
        append_recipe_bytes(checked, *file.check->recipe);
      } else {
        in_check.number(kRefused);
        checked = file.check->recipe.message();
      }
      in_check.text(checked);
      out.text(listing);
    }
    out.number(checks.size() - check_start);
  }
  const fs::path path = kept_catalogue_path(data_folder);
  // A writer ended part-way leaves its temporary; none that old still has it open.
  (void)remove_stale_temporaries(recipes_folder(data_folder),
                                 {TemporaryKind{std::string(kFileName) + ".", false, std::chrono::minutes(10)}});
  return write_file_atomically(path, path,
                               header(index, hex16(record_checksum(checks))) + no_folder_line() + index + checks);
}

}  // namespace velmo
