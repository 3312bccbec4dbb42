/*
 * Turns font bytes into Base64 data addresses and writes them into the page text. assemble_page
 * runs replace_every three times, each pass over the result of the one before, and font_address
 * supplies the value through base64. The work is done on local strings, with no shared state.
 */
#include "logic/page_assembly.h"

#include <cstdint>

namespace velmo::desktop {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The search goes on behind each match in the source text, so an inserted value is not scanned
// again in the same pass. The placeholder must not be empty, as find would then match at the same
// position forever.
std::string replace_every(std::string_view text, std::string_view placeholder, const std::string& value) {
  std::string out;
  out.reserve(text.size() + value.size());
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(placeholder, start)) != std::string_view::npos;
       start = found + placeholder.size()) {
    out.append(text, start, found - start);
    out += value;
  }
  out.append(text, start);
  return out;
}

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Where char is signed, a byte such as 0xfb would widen to a negative number and set the upper
    // bits of the group; the cast prevents that.
    const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 | static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain, placed at the top of the 24 bits with zeros below. "f" is 0x66, which
  // gives the indexes 25 and 32, so "Zg" and then "==".
  std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
  if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
  out += kAlphabet[group >> 18 & 63];
  out += kAlphabet[group >> 12 & 63];
  out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
  out += '=';
  return out;
}

std::string font_address(std::string_view woff2) { return "data:font/woff2;base64," + base64(woff2); }

std::string assemble_page(std::string_view page, std::string_view sans, std::string_view mono,
                          std::string_view serif) {
  // The inserted address has no "_" in it, so it cannot itself contain a placeholder that a later
  // pass would replace.
  std::string text = replace_every(page, "GEIST_SANS", font_address(sans));
  text = replace_every(text, "GEIST_MONO", font_address(mono));
  return replace_every(text, "GEIST_SERIF", font_address(serif));
}

}  // namespace velmo::desktop
