/*
 * Judges single recipe values and answers with a bool, an Outcome that carries the message, or an
 * optional number. The checks share no state and can be called in any order; they rest on the
 * small predicates of the unnamed namespaces and on the helpers of base/text.h. A value with
 * several faults gets the message of the first test it fails, so the order of tests inside a check
 * decides what the user reads.
 */
#include "recipe/recipe_value_rules.h"

#include <algorithm>
#include <string>

#include "base/text.h"

namespace velmo {

namespace {

bool is_small_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_name_character(char c) { return is_small_letter(c) || (c >= '0' && c <= '9') || c == '-'; }

bool is_lower_name(std::string_view text, std::size_t min, std::size_t max) {
  // front() must not be called on an empty view. The size test ahead of it prevents that as long
  // as min is at least 1, as with both callers.
  if (text.size() < min || text.size() > max || !is_small_letter(text.front())) return false;
  for (const char c : text) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

bool is_plain_token(std::string_view text) { return !contains_white_space(text) && !has_control_character(text); }

}  // namespace

bool is_app_id(std::string_view text) { return is_lower_name(text, 2, 32); }

bool is_helper_name(std::string_view text) { return is_lower_name(text, 1, 20); }

Outcome check_image(std::string_view text, std::string_view key) {
  if (!is_plain_token(text) || text.starts_with("-")) {
    return fail(in_quotes(key) + " is the image's address, without spaces.");
  }
  if (text.find("@sha256:") != std::string_view::npos) return Outcome::success();
  // Only a colon in the last part starts a tag; one before a "/" belongs to a registry port.
  const std::size_t slash = text.rfind('/');
  // In "localhost:5000/n8n" the last slash is at 14, so the search starts at 15 and does not take
  // the port for a tag.
  const std::size_t last_part = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t colon = text.find(':', last_part);
  if (colon != std::string_view::npos) {
    const std::string_view tag = text.substr(colon + 1);
    if (!tag.empty() && tag != "latest") return Outcome::success();
  }
  // Without a colon this is npos and substr gives the whole text. For "n8n:latest" it is 3, so the
  // message suggests "n8n:1.2.3".
  const std::string_view base = text.substr(0, colon);
  return fail(in_quotes(key) + " names no fixed version. Write the version after a colon, for example \"" +
              std::string(base) + ":1.2.3\"; \"latest\" changes under an app and is not taken.");
}

namespace {

// The marks, embeddings, overrides and isolates that make a text show in another order than
// it is written: "Notes\u202Eexe.txt" shows as "Notestxt.exe" in a list, a menu or a page.
bool is_direction_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

bool has_direction_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded decoded = decode_utf8_at(text, pos);
    if (decoded.valid && is_direction_control(decoded.value)) return true;
    // Invalid bytes are stepped over and do not end the scan. The loop ends only if the decoded
    // length is at least 1 for them too.
    pos += decoded.length;
  }
  return false;
}

}  // namespace

Outcome one_line_text(std::string_view text, std::string_view key, std::size_t limit) {
  if (count_scalars(text) > limit) {
    return fail("x-velmo: " + in_quotes(key) + " is longer than " + std::to_string(limit) + " characters.");
  }
  if (has_control_character(text)) return fail("x-velmo: " + in_quotes(key) + " is one line of plain text.");
  if (has_direction_control(text)) {
    return fail("x-velmo: " + in_quotes(key) + " is plain text, without marks that change the direction of writing.");
  }
  return Outcome::success();
}

Outcome address_path(std::string_view text, std::string_view key) {
  if (text.size() <= 200 && text.starts_with("/") && is_plain_token(text)) return Outcome::success();
  return fail("x-velmo: " + in_quotes(key) + " is a path on the app's own address, for example \"/\" or \"/health\".");
}

Outcome lesson_address(std::string_view text) {
  if (text.size() <= 200 && text.starts_with("https://") && is_plain_token(text)) return Outcome::success();
  return fail("x-velmo: \"lesson\" is a web address that starts with https://.");
}

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of a multi-byte character are negative and would count as
    // below 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

Outcome plain_line(std::string_view text, std::string_view subject) {
  if (!has_control_byte(text)) return Outcome::success();
  return fail(std::string(subject) + " is one line of plain text, without tabs, line breaks or other control characters.");
}

std::optional<std::uint64_t> number_in_range(std::string_view text, std::uint64_t min, std::uint64_t max) {
  // max is already applied while parsing, so only the lower bound is left to test.
  const std::optional<std::uint64_t> number = parse_unsigned(text, max);
  if (!number || *number < min) return std::nullopt;
  return number;
}

}  // namespace velmo
