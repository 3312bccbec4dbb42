#include "catalogue/kept_catalogue.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "base/byte_record.h"
#include "base/fnv1a.h"
#include "catalogue/recipe_store.h"
#include "platform/files.h"
#include "recipe/recipe_bytes.h"
#include "site.h"

namespace velmo {
namespace fs = std::filesystem;
namespace {

// Raised whenever what is kept changes its form, so that no build reads another's records.
constexpr std::string_view kFormat = "1";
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

std::string header(std::string_view body) {
  return std::string(kMagic) + " " + std::string(kFormat) + " " + std::string(site::version()) + " " +
         hex16(record_checksum(body)) + "\n";
}

}  // namespace

std::int64_t file_clock_now() { return nanoseconds(fs::file_time_type::clock::now()); }

fs::path kept_catalogue_path(const fs::path& data_folder) { return recipes_folder(data_folder) / kFileName; }

std::unique_ptr<const KeptCatalogue> KeptCatalogue::read(const fs::path& data_folder) {
  const fs::path path = kept_catalogue_path(data_folder);
  const std::optional<FileStamp> written = file_stamp(path);
  if (!written) return nullptr;
  ReadAttempt attempt = read_file_if_exists(path);
  if (attempt.status != ReadStatus::Read) return nullptr;

  auto made = std::make_unique<KeptCatalogue>();
  KeptCatalogue& kept = *made;
  kept.bytes_ = std::move(attempt.text);
  const std::string_view bytes = kept.bytes_;
  const std::size_t line_end = bytes.find('\n');
  if (line_end == std::string_view::npos) return nullptr;
  const std::string_view body = bytes.substr(line_end + 1);
  if (bytes.substr(0, line_end + 1) != header(body)) return nullptr;

  ByteReader in(body);
  const auto started = static_cast<std::int64_t>(in.number());
  // The earlier of the two: the writer's clock when it began, and the file system's when
  // the file was written (its clock may lag behind this computer's, on a share).
  kept.taken_ = std::min(started, written->changed);
  const std::uint64_t count = in.number_below(body.size() + 1);
  kept.files_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    File file;
    file.name = in.text_view();
    file.stamp.size = in.number();
    file.stamp.changed = static_cast<std::int64_t>(in.number());
    file.record = in.text_view();
    kept.files_.push_back(file);
  }
  if (!in.at_end()) return nullptr;
  return made;
}

bool KeptCatalogue::holds(const File& file, const FileStamp& now) const {
  if (now.size != file.stamp.size || now.changed != file.stamp.changed) return false;
  const std::int64_t margin = now.changed % kSecond == 0 ? kCoarseMargin : kFineMargin;
  return now.changed <= taken_ - margin;
}

std::optional<CheckedFile> KeptCatalogue::check_of(const File& file) const {

  ByteReader in(file.record);
  CheckedFile check;
  check.digest = in.text();
  const std::uint64_t kind = in.number_below(2);
  const std::string_view checked = in.text_view();
  check.reason_in_catalogue = in.text();
  if (!in.at_end()) return std::nullopt;
  if (kind == kRecipe) {
    std::optional<Recipe> recipe = recipe_from_bytes(checked);
    if (!recipe) return std::nullopt;
    check.recipe = std::move(*recipe);
  } else {
    check.recipe = fail(std::string(checked));
  }
  return check;
}

Outcome keep_catalogue(const fs::path& data_folder, std::int64_t started, const std::vector<FileToKeep>& files) {
  std::string body;
  ByteWriter out(body);
  out.number(static_cast<std::uint64_t>(started));
  out.number(files.size());
  std::string record;
  std::string checked;
  for (const FileToKeep& file : files) {
    out.text(file.name);
    out.number(file.stamp.size);
    out.number(static_cast<std::uint64_t>(file.stamp.changed));
    record.clear();
    checked.clear();
    ByteWriter in_record(record);
    in_record.text(file.check->digest);
    if (file.check->recipe) {
      in_record.number(kRecipe);
      append_recipe_bytes(checked, *file.check->recipe);
    } else {
      in_record.number(kRefused);
      checked = file.check->recipe.message();
    }
    in_record.text(checked);
    in_record.text(file.check->reason_in_catalogue);
    out.text(record);
  }
  const fs::path path = kept_catalogue_path(data_folder);
  // A writer ended part-way leaves its temporary; none that old still has it open.
  (void)remove_stale_temporaries(recipes_folder(data_folder),
                                 {TemporaryKind{std::string(kFileName) + ".", false, std::chrono::minutes(10)}});
  return write_file_atomically(path, path, header(body) + body);
}

}  // namespace velmo
