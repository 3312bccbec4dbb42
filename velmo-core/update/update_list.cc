/*
 * Turns the text of an update list into one platform's offer, and builds the addresses of the list
 * and the installer. read_update_list has list_lines drop notes and blank lines and split the rest
 * into words, checks the format line, then hands the first line with the platform's key to
 * read_offer. One field that breaks a rule fails the whole read, so a caller gets an offer with
 * all its fields checked or none.
 */
#include "update/update_list.h"

#include <vector>

#include "base/text.h"
#include "platform/environment.h"
#include "site.h"

namespace velmo {

namespace {

Failure unreadable() { return fail("The list of versions on the website is not one this Velmo can read."); }

// Walks by decoded character, not by byte, so white space outside ASCII splits words too. Bytes
// that are not valid UTF-8 stay in the word, where the field checks refuse them.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < line.size();) {
    const Decoded c = decode_utf8_at(line, at);
    if (c.valid && is_white_space(c.value)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(line.substr(at, c.length));
    }
    at += c.length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The lines that count, each split into its words.
std::vector<std::vector<std::string>> list_lines(std::string_view text) {
  std::vector<std::vector<std::string>> lines;
  for (const std::string& raw : split_lines(text)) {
    const std::string_view line = trim(raw);
    // Trimming comes first, so an indented "#" line is still a note.
    if (line.empty() || line.front() == '#') continue;
    lines.push_back(words_of(line));
  }
  return lines;
}

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// At most 40 characters, the first a digit: "0.3.0-rc1" passes, "v0.3.0" and "0.3.0+build" do not.
bool valid_version(std::string_view version) {
  if (version.empty() || version.size() > 40 || version.front() < '0' || version.front() > '9') return false;
  for (char c : version) {
    if (!is_ascii_letter_or_digit(c) && c != '.' && c != '-') return false;
  }
  return true;
}

bool valid_digest(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A bare name: it becomes a file in the download folder and the last part of an address.
bool valid_file_name(std::string_view name) {
  // Without "/" and a leading ".", the name cannot point outside its folder; without a leading "-"
  // it cannot pass for an option.
  if (name.empty() || name.size() > 120 || name.front() == '.' || name.front() == '-') return false;
  for (char c : name) {
    if (!is_ascii_letter_or_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

Result<UpdateOffer> read_offer(const std::vector<std::string>& words) {
  // The count must be checked before the words are indexed. words[0] is the platform key, which
  // the caller has matched.
  if (words.size() != 5) return unreadable();
  const std::optional<std::uint64_t> size = parse_unsigned(words[2], UINT64_MAX);
  if (!valid_version(words[1]) || !size || *size < 1 || *size > kMaxInstallerBytes || !valid_digest(words[3]) ||
      !valid_file_name(words[4])) {
    return unreadable();
  }
  return UpdateOffer{words[1], *size, words[3], words[4]};
}

}  // namespace

Result<std::optional<UpdateOffer>> read_update_list(std::string_view text, std::string_view platform_key) {
  const std::vector<std::vector<std::string>> lines = list_lines(text);
  if (lines.empty()) return unreadable();
  const std::vector<std::string>& first = lines.front();
  if (first.size() != 2 || first[0] != "format" || first[1] != "1") {
    // Any other line that starts with "format" counts as newer, even "format" alone or "format 1
    // extra".
    if (!first.empty() && first[0] == "format") {
      return fail("The website's list of versions is written for a newer Velmo than this one. Get the newest "
                  "Velmo from " +
                  site::kDownloadPage);
    }
    return unreadable();
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The whole word must match, so "linux-x64-old" is passed over for "linux-x64". Lines passed
    // over are not checked further.
    if (lines[i].front() != platform_key) continue;
    Result<UpdateOffer> offer = read_offer(lines[i]);
    if (!offer) return offer.failure();
    return std::optional<UpdateOffer>(std::move(*offer));
  }
  return std::optional<UpdateOffer>();
}

std::string update_list_address() {
  const std::optional<std::string> address = non_empty_environment_variable("VELMO_UPDATE_ADDRESS");
  if (address && is_valid_utf8(*address)) return *address;
  return site::kUpdateList;
}

std::string installer_address(std::string_view list_address, std::string_view file_name) {
  const std::size_t scheme_end = list_address.find("://");
  const std::size_t from = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t path_start = list_address.find('/', from);
  return std::string(list_address.substr(0, path_start)) + "/downloads/" + std::string(file_name);
}

}  // namespace velmo
