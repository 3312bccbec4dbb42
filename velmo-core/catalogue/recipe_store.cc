/*
 * Keeps each added recipe as a text file and, beside it, a small record of the web address it came
 * from. record_source puts a digest of the text into the record, and the lookups give the address
 * out only while the text they are asked about still has that digest, so an edited recipe loses
 * its source although its record is untouched. Paths are built from the data folder and the id at
 * each call and nothing is held in memory, so a change on disk counts from the next call on.
 */
#include "catalogue/recipe_store.h"

#include <algorithm>
#include <system_error>

#include "base/fnv1a.h"
#include "base/text.h"
#include "platform/files.h"

namespace velmo {
namespace fs = std::filesystem;
namespace {

fs::path recipe_path(const fs::path& data_folder, const std::string& id) {
  return recipes_folder(data_folder) / (id + ".yaml");
}

fs::path source_path(const fs::path& data_folder, const std::string& id) {
  return recipes_folder(data_folder) / (id + ".from");
}

// The extension is what follows the last "."; a name that is only ".yaml" has none.
bool has_yaml_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // With the dot at 0 the name ".yaml" is refused. "probe.yaml.new" has its last dot before "new"
  // and is refused too; the comparison minds case, so "probe.YAML" is no recipe either.
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "yaml") == 0;
}

}  // namespace

fs::path recipes_folder(const fs::path& data_folder) { return data_folder / "recipes"; }

// Line ends are made alike before hashing, so a text saved again with CR LF keeps the digest, and
// with it the source, of the same text with LF.
std::string recipe_digest(std::string_view text) { return hex16(fnv1a64(crlf_to_lf(text))); }

Outcome record_source(const fs::path& data_folder, const std::string& id, const std::string& address,
                      std::string_view text, const std::string& signed_line) {
  std::string record = address + "\n" + recipe_digest(text) + "\n";
  // Third in the record, after the two lines that recipe_source_by_digest looks at, so the address
  // is found the same way with or without it.
  if (!signed_line.empty()) record += signed_line + "\n";
  return write_private_file(source_path(data_folder, id), record);
}

std::optional<std::string> recipe_source(const fs::path& data_folder, const std::string& id,
                                         std::string_view text) {
  return recipe_source_by_digest(data_folder, id, recipe_digest(text));
}

std::optional<std::string> recipe_source_by_digest(const fs::path& data_folder, const std::string& id,
                                                   const std::string& digest) {
  const ReadAttempt record = read_file_if_exists(source_path(data_folder, id));
  if (record.status != ReadStatus::Read) return std::nullopt;
  const std::vector<std::string> lines = split_lines(record.text);
  if (lines.size() < 2 || lines[1] != digest) return std::nullopt;
  return lines[0];
}

void drop_source(const fs::path& data_folder, const std::string& id) {
  // The overload that takes an error code reports a failed removal there instead of throwing.
  std::error_code ignored;
  fs::remove(source_path(data_folder, id), ignored);
}

std::vector<std::string> recipe_file_names(const fs::path& data_folder) {
  return read_recipe_folder(data_folder).recipe_files;
}

RecipeFolder read_recipe_folder(const fs::path& data_folder) {
  RecipeFolder folder;
  for (std::string& name : folder_entry_names(recipes_folder(data_folder))) {
    // A name with neither ending, such as "probe.yaml.new", lands in neither list.
    if (has_yaml_extension(name)) {
      folder.recipe_files.push_back(std::move(name));
    } else if (ends_with(name, ".from")) {
      folder.source_files.insert(std::move(name));
    }
  }
  // std::string compares like memcmp: by unsigned bytes, whatever the locale.
  std::sort(folder.recipe_files.begin(), folder.recipe_files.end());
  return folder;
}

Result<std::string> read_recipe_file(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return fail(error.message());
  // Checked before reading, so a huge file is never loaded.
  if (size > kMaxRecipeBytes) return fail("it is too large to be a recipe.");
  Result<std::string> text = read_file(path);
  if (!text) return text;
  // The file may have grown between the size check and the read.
  if (text->size() > kMaxRecipeBytes) return fail("it is too large to be a recipe.");
  if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Outcome write_recipe_file(const fs::path& data_folder, const std::string& id, std::string_view text) {
  Outcome folder = create_private_folders(recipes_folder(data_folder));
  if (!folder) return folder;
  // The temporary's extension is not "yaml", so a catalogue read meanwhile never sees it.
  const fs::path path = recipe_path(data_folder, id);
  return write_file_atomically(path, recipes_folder(data_folder) / (id + ".yaml.new"), text);
}

Outcome delete_recipe_file(const fs::path& data_folder, const std::string& id) {
  std::error_code error;
  if (fs::remove(recipe_path(data_folder, id), error)) return Outcome::success();
  // fs::remove returns false and sets no error when the file was not there; one is filled in so
  // that the failure has a message.
  if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  return fail(error.message());
}

}  // namespace velmo
