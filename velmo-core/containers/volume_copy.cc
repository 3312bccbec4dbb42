/*
 * Copies Podman volumes and puts the copies back by way of archives, checking the result by
 * digest. copy_volume and put_back_volume take the same path: export the source, import the
 * archive into the target, drop the archive, then export the target again through volume_digest
 * and compare. Both hash the exported archive, so a digest from copy_volume can be handed to
 * put_back_volume later. The sizes from volumes_bytes come from Podman's own listing instead and
 * are not archive lengths.
 */
#include "containers/volume_copy.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/sha256.h"
#include "base/text.h"
#include "containers/runtime.h"
#include "platform/paths.h"

namespace velmo {

namespace {

constexpr const char* kInside = "/velmo-volume";

std::string hex_of(const Sha256::Digest& digest) { return to_hex(digest.data(), digest.size()); }

// Runs of blanks count as one separator, which suits a table padded into columns. No word is
// empty, and a blank line gives no words at all.
std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// go-units' HumanSize: decimal units, up to four significant digits.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  // "B" must stay last because every other unit ends in it too: "12.29kB" taken as bytes would
  // leave "12.29k", which is refused below. Matched in this order, "1.2GB" becomes 1.2 times 1e9,
  // or 1200000000 bytes.
  static constexpr std::array<std::pair<std::string_view, double>, 6> kUnits = {{
      {"kB", 1e3}, {"MB", 1e6}, {"GB", 1e9}, {"TB", 1e12}, {"PB", 1e15}, {"B", 1},
  }};
  for (const auto& [unit, factor] : kUnits) {
    if (text.size() <= unit.size() || text.substr(text.size() - unit.size()) != unit) continue;
    const std::string number(text.substr(0, text.size() - unit.size()));
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || *end != '\0' || value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::ceil(value * factor));
  }
  return std::nullopt;
}

Outcome export_to(CoreContext& context, const std::string& volume, const std::filesystem::path& archive) {
  return run_attached_command(*context.runner, "podman", {"volume", "export", volume, "-o", text_from_path(archive)},
                              {}, OutputMode::ErrorsOnly, "volume export " + volume, output_to_sink(context));
}

Outcome import_from(CoreContext& context, const std::string& volume, const std::filesystem::path& archive) {
  return run_attached_command(*context.runner, "podman",
                              {"volume", "import", "--", volume, text_from_path(archive)}, {},
                              OutputMode::ErrorsOnly, "volume import " + volume, output_to_sink(context));
}

// A failed removal is passed over so that it does not replace the outcome of the export or import
// itself.
void remove_file(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// The name depends on the volume alone, so two operations on one volume must not use the same
// folder at the same time.
std::filesystem::path archive_in(const std::filesystem::path& folder, const std::string& volume) {
  return folder / (volume + ".tar");
}

}  // namespace

std::map<std::string, std::uint64_t> parse_volume_sizes(std::string_view df_output) {
  std::map<std::string, std::uint64_t> sizes;
  bool in_table = false;
  for (const std::string& line : split_lines(df_output)) {
    const std::vector<std::string> words = fields(line);
    if (words.size() >= 2 && words[0] == "VOLUME" && words[1] == "NAME") {
      in_table = true;
    } else if (words.empty()) {
      in_table = false;  // the table ends at its blank line
    } else if (in_table && words.size() >= 2) {
      // The first word is the name and the last the size, whatever stands between. A size that
      // cannot be read leaves the volume out of the map, and volumes_bytes then gives nothing
      // rather than a sum that is too small.
      if (const std::optional<std::uint64_t> bytes = parse_size(words.back())) sizes[words.front()] = *bytes;
    }
  }
  return sizes;
}

std::optional<std::uint64_t> volumes_bytes(CoreContext& context, const std::vector<std::string>& volumes) {
  const RunResult<CapturedOutput> run =
      context.runner->run_captured("podman", {"system", "df", "-v"}, std::chrono::seconds(120), stoppable(context));
  if (!run.ok() || run.value().exit_code != 0) return std::nullopt;
  const std::map<std::string, std::uint64_t> sizes = parse_volume_sizes(run.value().stdout_text);
  std::uint64_t total = 0;
  for (const std::string& volume : volumes) {
    const auto found = sizes.find(volume);
    if (found == sizes.end()) return std::nullopt;
    total += found->second;
  }
  return total;
}

std::optional<std::string> podman_volume_path(CoreContext& context) {
  const RunResult<CapturedOutput> run = context.runner->run_captured(
      "podman", {"info", "--format", "{{.Store.VolumePath}}"}, std::chrono::seconds(20), stoppable(context));
  if (!run.ok() || run.value().exit_code != 0) return std::nullopt;
  std::string path(trim(run.value().stdout_text));
  if (path.empty()) return std::nullopt;
  return path;
}

Result<VolumeCopy> file_digest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(text_from_path(file) + " could not be read.");
  Sha256 hash;
  std::vector<char> piece(1 << 20);
  VolumeCopy copy;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read may come up short and set the stream's fail flag, yet gcount still tells how
    // much of piece is valid. A file of 2.5 MiB gives 1048576, 1048576 and 524288 bytes; the end
    // of the file is not bad(), so only a real read error fails below.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    hash.update(std::string_view(piece.data(), static_cast<std::size_t>(got)));
    copy.bytes += static_cast<std::uint64_t>(got);
  }
  if (in.bad()) return fail(text_from_path(file) + " could not be read.");
  copy.digest = hex_of(hash.finish());
  return copy;
}

Result<VolumeCopy> volume_digest(CoreContext& context, const std::filesystem::path& folder, const std::string& volume) {
  const std::filesystem::path archive = archive_in(folder, volume);
  Outcome exported = export_to(context, volume, archive);
  if (!exported) {
    remove_file(archive);
    return fail("The data of " + volume + " could not be read: " + exported.message());
  }
  Result<VolumeCopy> digest = file_digest(archive);
  remove_file(archive);
  if (!digest) return fail("The data of " + volume + " could not be read: " + digest.message());
  return digest;
}

Result<VolumeCopy> copy_volume(CoreContext& context, const std::filesystem::path& folder, const std::string& from,
                               const std::string& to) {
  const std::filesystem::path archive = archive_in(folder, from);
  Outcome exported = export_to(context, from, archive);
  if (!exported) {
    remove_file(archive);
    return exported.failure();
  }
  Result<VolumeCopy> original = file_digest(archive);
  if (!original) {
    remove_file(archive);
    return fail("The data of " + from + " could not be read: " + original.message());
  }
  Outcome created = run_command(*context.runner, "podman", {"volume", "create", to}, context.stop);
  // A failed create is handed on as the import's outcome, so one check covers both and the archive
  // is removed either way.
  Outcome imported = created ? import_from(context, to, archive) : created;
  remove_file(archive);  // the copy is checked from the new volume, not from the archive
  if (!imported) return imported.failure();
  Result<VolumeCopy> copied = volume_digest(context, folder, to);
  if (!copied) return copied.failure();
  if (copied->digest != original->digest) return fail("The copy of " + from + " in " + to + " is not the same as " + from + ".");
  // The digests are equal here. The bytes are the length of the archive, not the size Podman lists
  // for the volume.
  return original;
}

// The volume is emptied first because an import adds to what is there: files that only the new
// version wrote would stay and the digest would differ. From then on a failure can leave volume
// empty or half filled, but the snapshot is only read, so the call can be repeated.
Outcome put_back_volume(CoreContext& context, const std::filesystem::path& folder, const std::string& image,
                        const std::string& snapshot, const std::string& volume, const std::string& digest) {
  const std::string inside = kInside;
  // A shell's patterns for every name in the folder, dot files included; rm -f passes over
  // a pattern that matched nothing.
  const std::string wipe = "rm -rf " + inside + "/* " + inside + "/.[!.]* " + inside + "/..?*";
  // User 0 can delete files whoever owns them, and sh takes the place of the image's own entry
  // point, so the image must hold sh and rm. Of the patterns, the second takes a name like ".env",
  // the third one like "..data", and none takes "." or "..".
  Outcome emptied = run_attached_command(
      *context.runner, "podman",
      {"run", "--rm", "--network", "none", "--user", "0", "--entrypoint", "sh", "-v", volume + ":" + inside, image,
       "-c", wipe},
      {}, OutputMode::ErrorsOnly, "run (emptying " + volume + ")", output_to_sink(context));
  if (!emptied) return emptied;
  const std::filesystem::path archive = archive_in(folder, snapshot);
  Outcome exported = export_to(context, snapshot, archive);
  Outcome imported = exported ? import_from(context, volume, archive) : exported;
  remove_file(archive);
  if (!imported) return imported;
  Result<VolumeCopy> back = volume_digest(context, folder, volume);
  if (!back) return back.failure();
  if (back->digest != digest) return fail(volume + " does not hold the copy of its data after it was put back.");
  return Outcome::success();
}

}  // namespace velmo
