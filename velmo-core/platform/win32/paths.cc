/*
 * Converts between UTF-8 text and filesystem paths by passing both directions to the wide-text
 * helpers.
 */
#include "platform/paths.h"

#include "platform/win32/wide_text.h"

namespace velmo {

std::filesystem::path path_from_text(std::string_view utf8) { return win32::path_of(utf8); }

std::string text_from_path(const std::filesystem::path& path) { return win32::text_of(path); }

}  // namespace velmo
