// The folder "recipes" of the data folder: for each added app its recipe "{id}.yaml", exactly
// the text that was checked, and for a recipe added from a web address "{id}.from": the
// address, a line feed, the recipe_digest of the text, a line feed. Failures carry the
// system's description of the error. Safe from any thread; the files are the only state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"

namespace velmo {

inline constexpr std::size_t kMaxRecipeBytes = 65536;

std::filesystem::path recipes_folder(const std::filesystem::path& data_folder);

// Every CR LF made LF, then 64-bit FNV-1a as 16 lower-case hexadecimal digits.
std::string recipe_digest(std::string_view text);

// Writes "{id}.from", with the signed line when there is one. Callers ignore a failure: the
// recipe then has no source.
Outcome record_source(const std::filesystem::path& data_folder, const std::string& id,
                      const std::string& address, std::string_view text, const std::string& signed_line = {});

// The address of "{id}.from", or nothing when the file cannot be read, has fewer than two
// lines or its digest is not the text's (the recipe file was edited since).
std::optional<std::string> recipe_source(const std::filesystem::path& data_folder,
                                         const std::string& id, std::string_view text);
// The same, for a text whose recipe_digest is known.
std::optional<std::string> recipe_source_by_digest(const std::filesystem::path& data_folder,
                                                   const std::string& id, const std::string& digest);

// Deletes "{id}.from"; a missing file, or one that cannot be deleted, is left alone.
void drop_source(const std::filesystem::path& data_folder, const std::string& id);

// Names of the entries of the recipes folder whose extension is exactly "yaml", in byte
// order. A missing or unreadable folder has none.
std::vector<std::string> recipe_file_names(const std::filesystem::path& data_folder);

// One listing of the recipes folder: the recipe files as above, and the names of the
// "{id}.from" entries, so that a catalogue reads a source only where there is one.
struct RecipeFolder {
  std::vector<std::string> recipe_files;
  std::unordered_set<std::string> source_files;

  bool lists_source(const std::string& id) const { return source_files.count(id + ".from") > 0; }
};
RecipeFolder read_recipe_folder(const std::filesystem::path& data_folder);

// The text of one added recipe file, or why it cannot be used: "it is too large to be a
// recipe.", the system's description of a read error, or "stream did not contain valid
// UTF-8".
Result<std::string> read_recipe_file(const std::filesystem::path& path);

// Creates the recipes folder if needed and writes the text to "{id}.yaml", replacing the old
// file as a whole (readers see the old text or the new one).
Outcome write_recipe_file(const std::filesystem::path& data_folder, const std::string& id,
                          std::string_view text);

// Deletes "{id}.yaml"; a missing file is a failure too.
Outcome delete_recipe_file(const std::filesystem::path& data_folder, const std::string& id);

}  // namespace velmo
