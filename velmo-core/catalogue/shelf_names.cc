/*
 * Judges a shelf entry by its name alone: the ending is cut off first, and the rules on length and
 * characters apply to what is left.
 */
#include "catalogue/shelf_names.h"

#include "base/text.h"

namespace velmo {
namespace {

bool is_small_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string_view without_ending(std::string_view name) {
  if (ends_with(name, ".yaml")) return name.substr(0, name.size() - 5);
  if (ends_with(name, ".yml")) return name.substr(0, name.size() - 4);
  // An empty part stands for an unknown ending too, so the caller refuses both with one test.
  return {};
}

}  // namespace

bool is_recipe_file_name(std::string_view name) {
  const std::string_view stem = without_ending(name);
  if (stem.empty() || stem.size() > 60) return false;
  if (!is_small_letter_or_digit(stem.front())) return false;
  for (const char c : stem) {
    if (!is_small_letter_or_digit(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return stem.find("..") == std::string_view::npos;
}

}  // namespace velmo
