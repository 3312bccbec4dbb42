/*
 * Turns a record of a backup into lines of text and reads such text back. manifest_text builds the
 * lines and ends them with a SHA-256 of all that stands above. parse_manifest goes the other way:
 * it looks at the format line, then checks the sum, and only then takes the remaining lines one by
 * one, in a fixed order. The constants at the top are shared by both directions, so a change to
 * one alters what is written as well as what is accepted.
 */
#include "commands/backup_manifest.h"

#include <limits>

#include "base/sha256.h"
#include "base/text.h"

namespace velmo {

namespace {

constexpr std::string_view kFormatLine = "velmo backup 1";
// Must stay the beginning of kFormatLine: a first line with this prefix that is not the whole
// kFormatLine, such as "velmo backup 10", counts as a newer format.
constexpr std::string_view kFormatPrefix = "velmo backup ";
constexpr std::string_view kSumWord = "sum ";

// Upper-case digits are refused, so a digest has one spelling only and can be compared as plain
// text.
bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An app id or image: anything but empty, spaces and control characters.
bool is_field(std::string_view text) { return !text.empty() && !contains_white_space(text) && !has_control_character(text); }

// A volume names a file in the folder: no path of its own.
bool is_volume_name(std::string_view text) {
  // The leading dot rules out "." and "..", which the character check below would let through.
  if (text.empty() || text.front() == '.') return false;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

Failure damaged(const std::string& why) { return fail(std::string(kManifestFile) + " is damaged: " + why); }

Failure line_not_understood(std::size_t number) {
  return damaged("line " + std::to_string(number) + " is not one a backup writes.");
}

}  // namespace

// Fields are written unchecked: a value that is empty or holds a space gives text that
// parse_manifest refuses.
std::string manifest_text(const BackupManifest& manifest) {
  std::string text = std::string(kFormatLine) + "\n";
  text += "app " + manifest.app + "\n";
  text += "recipe " + manifest.recipe_sha256 + "\n";
  for (const std::string& image : manifest.images) text += "image " + image + "\n";
  for (const ArchiveRecord& archive : manifest.archives) {
    text += "volume " + archive.volume + " " + std::to_string(archive.bytes) + " " + archive.sha256 + "\n";
  }
  if (manifest.settings_sha256) text += "settings " + *manifest.settings_sha256 + "\n";
  // The sum covers the text up to and including its last line feed; the "sum " line itself is not
  // part of it.
  return text + std::string(kSumWord) + sha256_hex(text) + "\n";
}

Result<BackupManifest> parse_manifest(std::string_view text) {
  const std::size_t first_end = text.find('\n');
  const std::string_view first = text.substr(0, first_end);
  // Comes before the sum check, so a newer format is reported as such even if it ends differently.
  if (first != kFormatLine && starts_with(first, kFormatPrefix)) {
    return fail(std::string(kManifestFile) + " is of a newer backup format (\"" + std::string(first) +
                "\") than this Velmo knows; a newer Velmo can check it.");
  }
  // The sum is checked before any other line is believed.
  const std::size_t sum_at = text.rfind(std::string("\n") + std::string(kSumWord));
  if (sum_at == std::string_view::npos || text.empty() || text.back() != '\n') {
    return damaged("its last line, the SHA-256 of the others, is missing.");
  }
  const std::string_view body = text.substr(0, sum_at + 1);
  // Starts after "sum " and drops the final line feed. Anything added after the digest lands in
  // this piece and fails the comparison.
  const std::string_view sum = text.substr(sum_at + 1 + kSumWord.size(), text.size() - sum_at - 2 - kSumWord.size());
  if (sum != sha256_hex(body)) return damaged("its lines were changed after the backup wrote them.");
  if (first != kFormatLine) return line_not_understood(1);

  BackupManifest manifest;
  // The last line feed is cut off so that it does not yield an empty extra line.
  const std::vector<std::string> lines = split(body.substr(0, body.size() - 1), '\n');
  // The words come in a fixed order; only "image" and "volume" may repeat.
  const std::vector<std::string_view> order = {"app", "recipe", "image", "volume", "settings"};
  std::size_t last_rank = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = split(lines[i], ' ');
    std::size_t rank = 0;
    while (rank < order.size() && fields[0] != order[rank]) ++rank;
    const bool repeatable = rank == 2 || rank == 3;
    // The first record has no predecessor, hence i > 1: last_rank starts at 0, the rank of "app",
    // which would otherwise look like a repeat.
    if (rank == order.size() || (i > 1 && (rank < last_rank || (rank == last_rank && !repeatable)))) {
      return line_not_understood(i + 1);
    }
    last_rank = rank;
    const std::string& kind = fields[0];
    if (kind == "app" && fields.size() == 2 && is_field(fields[1])) {
      manifest.app = fields[1];
    } else if (kind == "recipe" && fields.size() == 2 && (is_digest(fields[1]) || fields[1] == kUnknownDigest)) {
      manifest.recipe_sha256 = fields[1];
    } else if (kind == "image" && fields.size() == 2 && is_field(fields[1])) {
      manifest.images.push_back(fields[1]);
    } else if (kind == "volume" && fields.size() == 4 && is_volume_name(fields[1]) && is_digest(fields[3])) {
      const std::optional<std::uint64_t> bytes = parse_unsigned(fields[2], std::numeric_limits<std::uint64_t>::max());
      // std::to_string never writes a plus sign, so "+10" is refused although its value is clear.
      if (!bytes || fields[2].starts_with("+")) return line_not_understood(i + 1);
      manifest.archives.push_back({fields[1], *bytes, fields[3]});
    } else if (kind == "settings" && fields.size() == 2 && is_digest(fields[1])) {
      manifest.settings_sha256 = fields[1];
    } else {
      return line_not_understood(i + 1);
    }
  }
  // The order check lets a word be left out, so absence shows only here; is_field refuses an empty
  // id, so empty means no "app" line.
  if (manifest.app.empty()) return damaged("it names no app.");
  if (manifest.recipe_sha256.empty()) return damaged("it has no line for the recipe.");
  return manifest;
}

}  // namespace velmo
